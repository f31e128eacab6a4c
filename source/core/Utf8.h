#pragma once

#include <cstddef>
#include <string>

namespace alc::utf8
{
// The length of the well-formed UTF-8 sequence that starts at text, by the
// Unicode standard's rules (table 3-7: no overlong forms, no surrogates,
// nothing above U+10FFFF), looking at no more than `available` bytes; 0 when
// the bytes there are not one. Real-time safe.
inline std::size_t sequenceLength (const char* text, std::size_t available) noexcept
{
    if (available == 0)
        return 0;

    const auto byte = [text] (std::size_t i) { return static_cast<unsigned char> (text[i]); };
    const auto lead = byte (0);

    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    unsigned char secondLow = 0x80, secondHigh = 0xbf;

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4;
    else
        return 0; // a continuation byte, an overlong lead (C0, C1) or beyond U+10FFFF (F5..FF)

    if (lead == 0xe0)
        secondLow = 0xa0; // overlong
    else if (lead == 0xed)
        secondHigh = 0x9f; // surrogates
    else if (lead == 0xf0)
        secondLow = 0x90; // overlong
    else if (lead == 0xf4)
        secondHigh = 0x8f; // beyond U+10FFFF

    if (available < length || byte (1) < secondLow || byte (1) > secondHigh)
        return 0;

    for (std::size_t i = 2; i < length; ++i)
        if (byte (i) < 0x80 || byte (i) > 0xbf)
            return 0;

    return length;
}

inline bool isWellFormed (const char* text, std::size_t size) noexcept
{
    for (std::size_t i = 0; i < size;)
    {
        const auto length = sequenceLength (text + i, size - i);

        if (length == 0)
            return false;

        i += length;
    }

    return true;
}
// The code point of the well-formed sequence of `length` bytes (as
// sequenceLength gave it) at text. Real-time safe.
inline char32_t codePoint (const char* text, std::size_t length) noexcept
{
    const auto byte = [text] (std::size_t i) { return static_cast<char32_t> (static_cast<unsigned char> (text[i])); };
    static constexpr unsigned char leadMask[] = { 0, 0x7f, 0x1f, 0x0f, 0x07 };
    auto value = byte (0) & leadMask[length];

    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (byte (i) & 0x3f);

    return value;
}

// The text as well-formed UTF-8: each byte that starts no well-formed
// sequence becomes U+FFFD, the rest is kept as it is.
inline std::string withInvalidReplaced (const char* text, std::size_t size)
{
    std::string result;
    result.reserve (size);

    for (std::size_t i = 0; i < size;)
    {
        const auto length = sequenceLength (text + i, size - i);

        if (length == 0)
        {
            result += "\xef\xbf\xbd";
            ++i;
        }
        else
        {
            result.append (text + i, length);
            i += length;
        }
    }

    return result;
}
} // namespace alc::utf8
