/*
 * Turns a frame's header text into a json-glib tree and reads single values from it without ever
 * reporting an error. The text passes a nesting check first, then the parser; if either refuses
 * it, the object stays null and each lookup finds nothing. Both getters go through member(), then
 * check the value's type themselves, so a bad header and a missing key look the same to the
 * caller.
 */
#include "HeaderJson.h"

#include <cmath>

namespace helper
{
namespace
{
    // json-glib recurses once per level and has no limit of its own; our
    // headers are flat objects.
    constexpr int maxHeaderDepth = 16;

    // Counts the nesting of arrays and objects outside string literals.
    bool nestsDeeperThan (std::string_view text, int limit)
    {
        int depth = 0;
        bool inString = false;

        for (std::size_t i = 0; i < text.size(); ++i)
        {
            const auto c = text[i];

            if (inString)
            {
                // Skips the escaped character, so that the quote in "a\"[" does not end the string
                // and the bracket is not counted.
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
            }
            else if (c == '"')
            {
                inString = true;
            }
            else if (c == '[' || c == '{')
            {
                // {"a":[1]} reaches depth 2; with a limit of 16, the 17th open bracket is refused.
                if (++depth > limit)
                    return true;
            }
            else if (c == ']' || c == '}')
            {
                --depth;
            }
        }

        return false;
    }

    // The doubles that convert to int64 without overflow: [-2^63, 2^63).
    constexpr double int64Low = -9223372036854775808.0;
    // Exclusive, because 2^63 - 1 has no exact double and would round up to this very value.
    constexpr double int64High = 9223372036854775808.0;
} // namespace

HeaderJson::HeaderJson (std::string_view text) : parser (json_parser_new())
{
    if (nestsDeeperThan (text, maxHeaderDepth))
        return;

    // On failure object stays null. On success it is borrowed from the parser's tree, so it is
    // valid only until the destructor releases the parser.
    if (json_parser_load_from_data (parser, text.data(), static_cast<gssize> (text.size()), nullptr))
        if (auto* root = json_parser_get_root (parser); root != nullptr && JSON_NODE_HOLDS_OBJECT (root))
            object = json_node_get_object (root);
}

HeaderJson::~HeaderJson() { g_object_unref (parser); }

JsonNode* HeaderJson::member (const char* key) const
{
    if (object == nullptr)
        return nullptr;
    auto* node = json_object_get_member (object, key);
    // Arrays, objects and JSON null count as missing.
    return node != nullptr && JSON_NODE_HOLDS_VALUE (node) ? node : nullptr;
}

std::string HeaderJson::getString (const char* key) const
{
    auto* node = member (key);
    if (node == nullptr || json_node_get_value_type (node) != G_TYPE_STRING)
        return {};
    const auto* text = json_node_get_string (node);
    return text != nullptr ? text : "";
}

std::int64_t HeaderJson::getInt (const char* key, std::int64_t fallback, std::int64_t low, std::int64_t high) const
{
    auto* node = member (key);
    if (node == nullptr)
        return fallback;

    std::int64_t value = 0;
    const auto type = json_node_get_value_type (node);

    if (type == G_TYPE_INT64)
    {
        value = json_node_get_int (node);
    }
    else if (type == G_TYPE_DOUBLE)
    {
        // NaN fails both comparisons.
        const auto number = json_node_get_double (node);
        // Tested before the cast, which is undefined for a double out of range: 1e19 gives the
        // fallback, -2.7 becomes -2.
        if (! (number >= int64Low && number < int64High))
            return fallback;
        value = static_cast<std::int64_t> (number);
    }
    else if (type == G_TYPE_BOOLEAN)
    {
        value = json_node_get_boolean (node) ? 1 : 0;
    }
    else
    {
        return fallback;
    }

    // Out-of-range values are not clamped, and the fallback itself is not checked: with fallback
    // -1 and range 0 to 10, 11 gives -1.
    return value >= low && value <= high ? value : fallback;
}
} // namespace helper
