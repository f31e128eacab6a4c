/*
 * Builds the URI list byte by byte, escaping what keptAsIs rejects.
 */
#include "webview/FileUris.h"

namespace alc::webview
{
namespace
{
    bool keptAsIs (unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
               || c == '_' || c == '~' || c == '/';
    }
} // namespace

juce::String fileUriList (const juce::StringArray& absolutePaths)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string list;
    for (const auto& path : absolutePaths)
    {
        list += "file://";
        for (const auto* p = path.toRawUTF8(); *p != 0; ++p)
        {
            // Plain char may be signed; without the cast a byte above 0x7F could be negative and
            // index outside hex.
            const auto c = static_cast<unsigned char> (*p);
            if (keptAsIs (c))
            {
                list += static_cast<char> (c);
                continue;
            }
            // A UTF-8 "é" is the bytes C3 A9 and comes out as %C3%A9, high digit first.
            list += '%';
            list += hex[c >> 4];
            list += hex[c & 0xf];
        }
        list += "\r\n";
    }
    return juce::String::fromUTF8 (list.data(), static_cast<int> (list.size()));
}
} // namespace alc::webview
