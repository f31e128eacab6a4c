/*
 * Compares the text from a path's last dot with a fixed table, first match winning, and falls back
 * to a generic binary type.
 */
#include "core/MimeTypes.h"

namespace alc
{
juce::String mimeTypeForPath (const juce::String& path)
{
    static constexpr std::pair<const char*, const char*> types[] = {
        { ".html", "text/html" },        { ".css", "text/css" },      { ".js", "application/javascript" },
        { ".json", "application/json" }, { ".svg", "image/svg+xml" }, { ".png", "image/png" },
        { ".jpg", "image/jpeg" },        { ".jpeg", "image/jpeg" },   { ".gif", "image/gif" },
        { ".woff", "font/woff" },        { ".woff2", "font/woff2" },  { ".ttf", "font/ttf" },
        { ".ico", "image/x-icon" },      { ".webp", "image/webp" },   { ".mp4", "video/mp4" },
        { ".ogg", "audio/ogg" },         { ".mp3", "audio/mpeg" },
    };

    const auto dot = path.lastIndexOfChar ('.');
    if (dot >= 0)
    {
        // The dot is kept because the table's keys have it: "Logo.PNG" gives ".png". A path such
        // as "a.b/readme" gives ".b/readme", matches nothing and takes the default.
        const auto extension = path.substring (dot).toLowerCase();
        for (const auto& [ext, type] : types)
            if (extension == ext)
                return type;
    }

    return "application/octet-stream";
}
} // namespace alc
