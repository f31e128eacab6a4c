#include "json/JsonReader.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace alc::json
{
namespace
{
    // Builds the var from nlohmann's event parser, which keeps its own state
    // on the heap rather than recursing; each container is finished bottom-up.
    class VarBuilder
    {
    public:
        explicit VarBuilder (int depthLimit) : maxDepth (static_cast<std::size_t> (std::max (depthLimit, 0))) {}

        bool null() { return add (juce::var()); }
        bool boolean (bool value) { return add (value); }
        bool number_integer (std::int64_t value) { return add (integer (value)); }

        bool number_unsigned (std::uint64_t value)
        {
            if (value <= static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max()))
                return add (integer (static_cast<std::int64_t> (value)));

            return add (static_cast<double> (value));
        }

        // Only finite values arrive: the parser refuses numbers that overflow.
        bool number_float (double value, const std::string&) { return add (value); }

        bool string (std::string& text)
        {
            if (! isStorable (text))
                return false;

            return add (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
        }

        bool binary (nlohmann::json::binary_t&) { return false; }

        bool start_object (std::size_t) { return push (juce::var (new juce::DynamicObject())); }

        bool key (std::string& text)
        {
            if (text.empty() || ! isStorable (text))
                return false;

            stack.back().key = juce::Identifier (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
            return true;
        }

        bool end_object() { return close(); }
        bool start_array (std::size_t) { return push (juce::var (juce::Array<juce::var>())); }
        bool end_array() { return close(); }

        bool parse_error (std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

        juce::var result;

    private:
        struct Container
        {
            juce::var value;
            juce::Identifier key; // objects: the key whose value comes next
        };

        static juce::var integer (std::int64_t value)
        {
            if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                return static_cast<int> (value);

            return static_cast<juce::int64> (value);
        }

        // juce::String ends at a NUL and counts bytes in an int.
        static bool isStorable (const std::string& text)
        {
            return text.size() <= static_cast<std::size_t> (std::numeric_limits<int>::max())
                   && text.find ('\0') == std::string::npos;
        }

        bool push (juce::var container)
        {
            if (stack.size() >= maxDepth)
                return false;

            stack.push_back ({ std::move (container), {} });
            return true;
        }

        bool close()
        {
            auto finished = std::move (stack.back().value);
            stack.pop_back();
            return add (std::move (finished));
        }

        bool add (juce::var value)
        {
            if (stack.empty())
            {
                result = std::move (value);
                return true;
            }

            auto& parent = stack.back();

            if (auto* array = parent.value.getArray())
                array->add (std::move (value));
            else if (auto* object = parent.value.getDynamicObject())
                object->setProperty (parent.key, std::move (value));

            return true;
        }

        std::size_t maxDepth;
        std::vector<Container> stack;
    };

    int hexDigit (char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The UTF-16 unit of a "\uXXXX" escape at text[i], or -1.
    int escapedUnit (std::string_view text, std::size_t i)
    {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u')
            return -1;

        int unit = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k)
        {
            const auto digit = hexDigit (text[k]);
            if (digit < 0)
                return -1;
            unit = unit * 16 + digit;
        }

        return unit;
    }

    bool isHighSurrogate (int unit) { return unit >= 0xd800 && unit <= 0xdbff; }
    bool isLowSurrogate (int unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

    // JavaScript strings may hold half of a surrogate pair (a title cut in the
    // middle of an emoji), and JSON.stringify writes it as an escape that the
    // parser refuses. Such halves become U+FFFD, as a browser's text encoder
    // makes them, rather than losing the whole message. Empty when the text
    // has none.
    std::string withLoneSurrogatesReplaced (std::string_view text)
    {
        if (text.find ("\\ud") == std::string_view::npos && text.find ("\\uD") == std::string_view::npos)
            return {};

        std::string result;
        bool inString = false, replaced = false;

        for (std::size_t i = 0; i < text.size(); ++i)
        {
            const auto c = text[i];

            if (! inString || c != '\\')
            {
                inString = inString ? c != '"' : c == '"';
                result += c;
                continue;
            }

            const auto unit = escapedUnit (text, i);

            if (isHighSurrogate (unit) && isLowSurrogate (escapedUnit (text, i + 6)))
            {
                result.append (text.substr (i, 12));
                i += 11;
            }
            else if (isHighSurrogate (unit) || isLowSurrogate (unit))
            {
                result += "\\ufffd";
                replaced = true;
                i += 5;
            }
            else if (i + 1 < text.size())
            {
                result.append (text.substr (i, 2)); // any other escape, kept whole
                ++i;
            }
            else
            {
                result += c;
            }
        }

        return replaced ? result : std::string();
    }
} // namespace

std::optional<juce::var> parse (const void* data, std::size_t size, int maxDepth)
{
    const auto* first = static_cast<const char*> (data);
    const auto* last = first + (data != nullptr ? size : 0);

    // nlohmann's lexer takes a NUL byte for the end of the input and stops
    // there, whatever follows; in JSON text a raw NUL is never valid.
    if (first != last && std::memchr (first, '\0', (std::size_t) (last - first)) != nullptr)
        return std::nullopt;

    VarBuilder builder (maxDepth);

    const auto repaired = withLoneSurrogatesReplaced (std::string_view (first, (std::size_t) (last - first)));
    if (! repaired.empty())
    {
        first = repaired.data();
        last = first + repaired.size();
    }

    try
    {
        if (nlohmann::json::sax_parse (first, last, &builder, nlohmann::json::input_format_t::json, true, false))
            return std::move (builder.result);
    }
    catch (const std::exception&)
    {
        // Out of memory or a parser fault: the text is not taken.
    }

    return std::nullopt;
}

std::optional<juce::var> parse (const juce::String& text, int maxDepth)
{
    return parse (text.toRawUTF8(), text.getNumBytesAsUTF8(), maxDepth);
}

std::optional<juce::var> parse (const juce::MemoryBlock& bytes, int maxDepth)
{
    return parse (bytes.getData(), bytes.getSize(), maxDepth);
}
} // namespace alc::json
