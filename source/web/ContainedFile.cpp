#include "web/ContainedFile.h"

#include "core/Utf8.h"

#include <filesystem>

namespace alc
{
namespace
{
    std::filesystem::path toPath (const juce::File& file)
    {
        return std::filesystem::path (reinterpret_cast<const char8_t*> (file.getFullPathName().toRawUTF8()));
    }

    // Both sides resolved through every link, so a link inside the root that
    // points out of it is seen for what it is; the root itself may be a link
    // (a bundle linked into the plug-in folder).
    bool liesInside (const juce::File& root, const juce::File& file)
    {
        std::error_code error;
        const auto realRoot = std::filesystem::canonical (toPath (root), error);
        if (error)
            return false;

        const auto realFile = std::filesystem::canonical (toPath (file), error);
        if (error)
            return false;

        const auto relative = realFile.lexically_relative (realRoot);
        return ! relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
    }

    bool isAbsolute (const juce::String& path)
    {
        return path.startsWithChar ('/') || path.startsWithChar ('\\') || (path.length() > 1 && path[1] == ':');
    }

    int hexValue (juce::juce_wchar c) { return juce::CharacterFunctions::getHexDigitValue (c); }
} // namespace

bool percentDecodePath (const juce::String& encoded, juce::String& decoded)
{
    if (! encoded.containsChar ('%'))
    {
        if (! utf8::isWellFormed (encoded.toRawUTF8(), encoded.getNumBytesAsUTF8()))
            return false;

        decoded = encoded;
        return true;
    }

    juce::MemoryOutputStream bytes;
    const auto utf8 = encoded.toStdString();
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        if (utf8[i] != '%')
        {
            bytes.writeByte (utf8[i]);
            continue;
        }

        if (i + 2 >= utf8.size())
            return false;

        const auto high = hexValue ((juce::juce_wchar) (unsigned char) utf8[i + 1]);
        const auto low = hexValue ((juce::juce_wchar) (unsigned char) utf8[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;

        bytes.writeByte ((char) (high * 16 + low));
        i += 2;
    }

    // JUCE's own check lets overlong forms and surrogates through, and a
    // juce::String built from them can run past its buffer.
    const auto* data = static_cast<const char*> (bytes.getData());
    if (! utf8::isWellFormed (data, bytes.getDataSize()))
        return false;

    decoded = juce::String::fromUTF8 (data, (int) bytes.getDataSize());
    return true;
}

juce::File findContainedFile (const juce::File& root, const juce::String& relativePath)
{
    juce::String path;
    if (root == juce::File() || ! percentDecodePath (relativePath, path) || isAbsolute (path))
        return {};

    juce::StringArray parts;
    for (const auto& part : juce::StringArray::fromTokens (path, "/\\", ""))
    {
        if (part == "..")
            return {};
        if (part.isNotEmpty() && part != ".")
            parts.add (part);
    }

    if (parts.isEmpty())
        return {};

    // Joined by hand: getChildFile would take a leading "~" for the home folder.
    const auto separator = juce::File::getSeparatorString();
    const juce::File file (root.getFullPathName() + separator + parts.joinIntoString (separator));
    if (! file.existsAsFile() || ! liesInside (root, file))
        return {};

    return file;
}
} // namespace alc
