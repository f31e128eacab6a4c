#include "platform/HostVersion.h"

#include <climits>
#include <cstdlib>

namespace alc
{
namespace
{
    // One "%d" conversion: white space, optional sign, digits. Out-of-range
    // values are clamped rather than left undefined as in scanf.
    bool readInt (const char*& text, int& result)
    {
        char* end = nullptr;
        const auto value = std::strtol (text, &end, 10);

        if (end == text)
            return false;

        text = end;
        result = value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : (int) value);
        return true;
    }
} // namespace

HostVersion parseProductVersion (const juce::String& text)
{
    HostVersion version;
    const juce::String copy (text); // keeps the UTF-8 buffer alive
    const char* cursor = copy.toRawUTF8();

    if (! readInt (cursor, version.major))
        return {};

    if (*cursor == '.')
    {
        ++cursor;
        readInt (cursor, version.minor);
    }

    return version;
}

juce::String hostVersionText (HostVersion version)
{
    if (version.major <= 0)
        return {};

    return juce::String (version.major) + "." + juce::String (version.minor);
}

#if ! JUCE_WINDOWS
HostVersion readHostVersion() { return {}; }
#endif
} // namespace alc
