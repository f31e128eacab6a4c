/*
 * Converts XML attribute text in both directions: character references into UTF-8, and characters
 * that would break an attribute into references. Decoding is a single pass from left to right that
 * never rescans its own output, so "&amp;lt;" becomes "&lt;" and not "<". A reference it cannot
 * read is no error; it stays in the text as written.
 */
#include "library/XmlAttributeText.h"

#include <cstdint>
#include <optional>
#include <string>

namespace alc
{
namespace
{
    // The first byte carries the sequence length and the top bits, each further byte six more
    // bits: 0xe9 becomes 0xc3 0xa9. Surrogates and values above 0x10ffff are not caught here;
    // parseNumericReference has to refuse them first.
    void appendUtf8 (std::string& out, std::uint32_t c)
    {
        if (c < 0x80)
        {
            out += (char) c;
        }
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }

    // The body of "&#...;" between '#' and ';' as a code point XML allows.
    std::optional<std::uint32_t> parseNumericReference (std::string_view body)
    {
        const bool hex = ! body.empty() && (body[0] == 'x' || body[0] == 'X');
        if (hex)
            body.remove_prefix (1);
        // Eight digits, even ffffffff in hex, still fit 32 bits, so value cannot wrap round to a
        // valid code before the range check. Leading zeros count towards the eight.
        if (body.empty() || body.size() > 8)
            return std::nullopt;

        std::uint32_t value = 0;
        for (const auto ch : body)
        {
            int digit = -1;
            if (ch >= '0' && ch <= '9')
                digit = ch - '0';
            else if (hex && ch >= 'a' && ch <= 'f')
                digit = ch - 'a' + 10;
            else if (hex && ch >= 'A' && ch <= 'F')
                digit = ch - 'A' + 10;
            if (digit < 0)
                return std::nullopt;
            value = value * (hex ? 16u : 10u) + (std::uint32_t) digit;
        }

        const bool isSurrogate = value >= 0xd800 && value <= 0xdfff;
        if (value == 0 || value > 0x10ffff || isSurrogate)
            return std::nullopt;
        return value;
    }

    // The five names XML predefines, matched by exact case; an entity declared by a document is
    // not known here.
    std::optional<char> namedReference (std::string_view name)
    {
        if (name == "amp")
            return '&';
        if (name == "lt")
            return '<';
        if (name == "gt")
            return '>';
        if (name == "quot")
            return '"';
        if (name == "apos")
            return '\'';
        return std::nullopt;
    }
} // namespace

std::string decodeXmlCharacterReferences (std::string_view text)
{
    std::string out;
    out.reserve (text.size());

    // The loop header does not advance i: each path moves it past exactly what it has consumed.
    for (size_t i = 0; i < text.size();)
    {
        if (text[i] == '&')
        {
            const auto end = text.find (';', i + 1);
            // The longest readable reference, "#x" and eight digits, has its ';' 11 places after
            // the '&', so a farther one cannot belong to it.
            if (end != std::string_view::npos && end - i <= 12)
            {
                const auto body = text.substr (i + 1, end - i - 1);
                if (! body.empty() && body[0] == '#')
                {
                    if (const auto code = parseNumericReference (body.substr (1)))
                    {
                        appendUtf8 (out, *code);
                        i = end + 1;
                        continue;
                    }
                }
                else if (const auto ch = namedReference (body))
                {
                    out += *ch;
                    i = end + 1;
                    continue;
                }
            }
        }

        // Copies one character even after a failed reference, so the search resumes right behind
        // the '&': "&&amp;" gives "&&".
        out += text[i++];
    }

    return out;
}

// Apostrophes are left alone, so the result belongs between double quotes.
std::string escapeXmlAttribute (std::string_view text)
{
    std::string out;
    out.reserve (text.size() + 16);

    for (const auto ch : text)
    {
        switch (ch)
        {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // The unsigned cast keeps UTF-8 bytes from 0x80 up from counting as controls where
            // char is signed. A TAB is written as "&#9;".
            default:
                // A raw TAB, LF or CR would read back as a space, and other
                // controls would make the document ill-formed.
                if (static_cast<unsigned char> (ch) < 0x20)
                    out += "&#" + std::to_string ((int) ch) + ";";
                else
                    out += ch;
        }
    }

    return out;
}
} // namespace alc
