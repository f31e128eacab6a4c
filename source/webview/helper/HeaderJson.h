#pragma once

// Reads the small JSON headers of the wire frames with json-glib. (A
// JavaScriptCore context in the UI process stops WebKit from loading pages,
// so JSC's own JSON is not an option here.) Headers are written by hand with
// alc::wire::quoteJson.

#include <json-glib/json-glib.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace helper
{
class HeaderJson
{
public:
    // An unparsable or non-object header reads as an empty object.
    explicit HeaderJson (std::string_view text);
    ~HeaderJson();

    HeaderJson (const HeaderJson&) = delete;
    HeaderJson& operator= (const HeaderJson&) = delete;

    std::string getString (const char* key) const;
    std::int64_t getInt (const char* key, std::int64_t fallback = 0) const;

private:
    JsonNode* member (const char* key) const;

    JsonParser* parser = nullptr;
    JsonObject* object = nullptr;
};
} // namespace helper
