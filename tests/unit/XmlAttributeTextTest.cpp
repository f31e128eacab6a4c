/*
 * Checks that escaping makes a text fit for a double-quoted XML attribute, and that decoding the
 * escaped text gives back the same bytes.
 */
#include "library/XmlAttributeText.h"

#include <gtest/gtest.h>

TEST (XmlAttributeText, EscapesMarkupAndEveryControlCharacter)
{
    const std::pair<std::string, std::string> cases[] = {
        { "R&B \"hat\" <1>.wav", "R&amp;B &quot;hat&quot; &lt;1&gt;.wav" },
        { "tab\there", "tab&#9;here" },
        { "line\nbreak\r", "line&#10;break&#13;" },
        { std::string ("\x01\x1f", 2), "&#1;&#31;" },
        { "\x7f \xc3\xa9 '", "\x7f \xc3\xa9 '" },
    };

    for (const auto& [text, escaped] : cases)
        EXPECT_EQ (alc::escapeXmlAttribute (text), escaped) << text;
}

TEST (XmlAttributeText, EveryEscapedTextDecodesToItself)
{
    // Zero is left out. The bytes from 0x80 up are not valid UTF-8 in this order and must still
    // come back unchanged.
    std::string everyByte;
    for (int c = 1; c < 256; ++c)
        everyByte += (char) c;

    for (const auto& text : { everyByte, std::string ("&amp;&#38;&#x26;"), std::string ("a\tb\nc\rd") })
    {
        const auto escaped = alc::escapeXmlAttribute (text);
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // pass for control characters.
        for (const auto c : escaped)
            EXPECT_FALSE ((unsigned char) c < 0x20 || c == '<' || c == '"') << (int) c;
        EXPECT_EQ (alc::decodeXmlCharacterReferences (escaped), text);
    }
}
