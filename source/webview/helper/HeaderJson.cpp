#include "HeaderJson.h"

#include <cmath>

namespace helper
{
HeaderJson::HeaderJson (std::string_view text) : parser (json_parser_new())
{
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

std::int64_t HeaderJson::getInt (const char* key, std::int64_t fallback) const
{
    auto* node = member (key);
    if (node == nullptr)
        return fallback;

    const auto type = json_node_get_value_type (node);
    if (type == G_TYPE_INT64)
        return json_node_get_int (node);
    if (type == G_TYPE_DOUBLE)
    {
        const auto number = json_node_get_double (node);
        return std::isfinite (number) ? static_cast<std::int64_t> (number) : fallback;
    }
    if (type == G_TYPE_BOOLEAN)
        return json_node_get_boolean (node) ? 1 : 0;
    return fallback;
}
} // namespace helper
