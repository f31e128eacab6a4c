/*
 * Turns a juce::var tree into JSON text by walking it depth first and appending to one memory
 * stream. writeValue picks the form by the value's type; for containers it calls writeArray or
 * writeObject, which share writeItems for separators and line ends and come back to writeValue one
 * indent step deeper. The recursion goes as deep as the value nests.
 */
#include "json/JsonWriter.h"

#include "core/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace alc::json
{
namespace
{
    constexpr int indentSize = 2;
    constexpr const char* newLine = "\r\n";

    // Writes one UTF-16 unit as four hex digits, highest first. Only the low 16 bits are used, so
    // a larger code point must be split by the caller.
    void writeUnitEscape (juce::MemoryOutputStream& out, char32_t unit)
    {
        static constexpr char hex[] = "0123456789abcdef";
        // A plain char array without a closing NUL, so sizeof is exactly the six bytes to write.
        const char escape[] = {
            '\\', 'u', hex[(unit >> 12) & 0xf], hex[(unit >> 8) & 0xf], hex[(unit >> 4) & 0xf], hex[unit & 0xf]
        };
        out.write (escape, sizeof (escape));
    }

    void writeString (juce::MemoryOutputStream& out, const juce::String& text)
    {
        const auto* bytes = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();
        out << '"';

        for (size_t i = 0; i < size;)
        {
            const auto length = utf8::sequenceLength (bytes + i, size - i);
            const auto c = length == 0 ? U'\xfffd' : utf8::codePoint (bytes + i, length);
            // A malformed byte advances by one, so the loop always ends and picks up again at the
            // next well-formed sequence.
            i += length == 0 ? 1 : length;

            switch (c)
            {
                case '"':
                    out << "\\\"";
                    break;
                case '\\':
                    out << "\\\\";
                    break;
                case '\b':
                    out << "\\b";
                    break;
                case '\f':
                    out << "\\f";
                    break;
                case '\t':
                    out << "\\t";
                    break;
                case '\r':
                    out << "\\r";
                    break;
                case '\n':
                    out << "\\n";
                    break;
                default:
                    // Within this range the cast to char loses nothing. DEL (127) falls outside it
                    // and is escaped.
                    if (c >= 32 && c < 127)
                    {
                        out << (char) c;
                    }
                    else if (c > 0xffff)
                    {
                        writeUnitEscape (out, 0xd800 + ((c - 0x10000) >> 10));
                        writeUnitEscape (out, 0xdc00 + ((c - 0x10000) & 0x3ff));
                    }
                    else
                    {
                        writeUnitEscape (out, c);
                    }
            }
        }

        out << '"';
    }

    // Shortest round trip, kept a double when read back: "3" would read as an int.
    void writeDouble (juce::MemoryOutputStream& out, double number)
    {
        // std::to_chars would write "inf" or "nan" here, which no JSON reader takes.
        if (! std::isfinite (number))
        {
            out << "null";
            return;
        }

        // The shortest form of a double needs at most 24 characters, so to_chars can't run out of
        // room. It adds no NUL; the length comes from the returned end.
        char text[32];
        const auto end = std::to_chars (text, text + sizeof (text), number).ptr;
        out.write (text, (size_t) (end - text));

        // 3.0 comes out of to_chars as "3" and becomes "3.0", while 1e+22 has its exponent and
        // stays as it is.
        if (std::find_if (text, end, [] (char c) { return c == '.' || c == 'e'; }) == end)
            out << ".0";
    }

    // Declared ahead because containers and values call each other.
    void writeValue (juce::MemoryOutputStream& out, const juce::var& value, int indent, bool oneLine);

    // juce::JSON's layout for arrays and objects: items one per line, or
    // separated by ", " on one line.
    template <typename WriteItem>
    void writeItems (juce::MemoryOutputStream& out, int count, int indent, bool oneLine, WriteItem&& writeItem)
    {
        for (int i = 0; i < count; ++i)
        {
            if (! oneLine)
                out.writeRepeatedByte (' ', (size_t) (indent + indentSize));

            writeItem (i);

            // The last item gets no comma, which JSON forbids, but in the multi-line layout still
            // ends its line, so the closing bracket starts a new one.
            if (i < count - 1)
                out << (oneLine ? ", " : ",\r\n");
            else if (! oneLine)
                out << newLine;
        }
    }

    void writeArray (juce::MemoryOutputStream& out, const juce::Array<juce::var>& items, int indent, bool oneLine)
    {
        out << '[';
        // Unlike an object, an empty array stays "[]" in both layouts.
        if (! items.isEmpty() && ! oneLine)
            out << newLine;

        writeItems (out,
                    items.size(),
                    indent,
                    oneLine,
                    [&] (int i) { writeValue (out, items.getReference (i), indent + indentSize, oneLine); });
        if (! items.isEmpty() && ! oneLine)
            out.writeRepeatedByte (' ', (size_t) indent);
        out << ']';
    }

    void writeObject (juce::MemoryOutputStream& out, const juce::NamedValueSet& properties, int indent, bool oneLine)
    {
        out << '{';
        if (! oneLine)
            out << newLine;

        writeItems (out,
                    properties.size(),
                    indent,
                    oneLine,
                    [&] (int i)
                    {
                        // Names take the same path as text values, so a quote or a line break in a
                        // name is escaped too.
                        writeString (out, properties.getName (i).toString());
                        out << ": ";
                        writeValue (out, *properties.getVarPointerAt (i), indent + indentSize, oneLine);
                    });
        if (! oneLine) // even when empty, as juce::JSON does: "{", a line, the indent, "}"
            out.writeRepeatedByte (' ', (size_t) indent);
        out << '}';
    }

    // The indent is that of the line the value starts on. The value's first character is written
    // without it, since it follows a name or the spaces from writeItems; only inner lines and
    // closing brackets use it.
    void writeValue (juce::MemoryOutputStream& out, const juce::var& value, int indent, bool oneLine)
    {
        if (value.isString())
            writeString (out, value.toString());
        else if (value.isBool())
            out << ((bool) value ? "true" : "false");
        else if (value.isInt() || value.isInt64())
            out << juce::String ((juce::int64) value);
        else if (value.isDouble())
            writeDouble (out, (double) value);
        else if (const auto* items = value.getArray())
            writeArray (out, *items, indent, oneLine);
        else if (auto* object = value.getDynamicObject())
            writeObject (out, object->getProperties(), indent, oneLine);
        else
            out << "null";
    }
} // namespace

juce::String toText (const juce::var& value, bool allOnOneLine)
{
    juce::MemoryOutputStream out (1024);
    writeValue (out, value, 0, allOnOneLine);
    // Everything written is ASCII without a NUL, so the conversion to juce::String neither alters
    // nor cuts the text.
    return out.toUTF8();
}
} // namespace alc::json
