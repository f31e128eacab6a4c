#pragma once

// Reads the small JSON headers of the wire frames with json-glib. (A
// JavaScriptCore context in the UI process stops WebKit from loading pages,
// so JSC's own JSON is not an option here.) Headers are written by hand with
// alc::wire::quoteJson.

#include <json-glib/json-glib.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace helper
{
class HeaderJson
{
public:
    // An unparsable or non-object header, or one nested deeper than a flat
    // header ever is, reads as an empty object.
    explicit HeaderJson (std::string_view text);
    ~HeaderJson();

    HeaderJson (const HeaderJson&) = delete;
    HeaderJson& operator= (const HeaderJson&) = delete;

    std::string getString (const char* key) const;
    // A number (a fraction is truncated) or a boolean as 1 or 0; fallback when
    // the key is missing, holds something else or a value outside [low, high].
    std::int64_t getInt (const char* key,
                         std::int64_t fallback = 0,
                         std::int64_t low = std::numeric_limits<std::int64_t>::min(),
                         std::int64_t high = std::numeric_limits<std::int64_t>::max()) const;

private:
    JsonNode* member (const char* key) const;

    JsonParser* parser = nullptr;
    JsonObject* object = nullptr;
};
} // namespace helper
