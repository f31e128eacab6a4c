#pragma once

// The framing spoken between the plug-in and its web view helper over their
// socket pair. Shared by both sides, so it uses the standard library only.
//
// A frame is: header length (u32, little endian), body length (u32, little
// endian), the header (a UTF-8 JSON object with at least a "type" string) and
// the body (raw bytes: a script, a resource, a message text; may be empty).
// A side that gets a type it does not know logs it once and goes on, so new
// requests can be added without breaking an older peer.
//
// One helper serves every page of the module: each frame about a page carries
// its "view" id (an integer above 0, chosen by the plug-in), in both
// directions; only "quit" (the whole helper) has none.

#include "core/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace alc::wire
{
// The custom scheme's root under which the helper asks the plug-in for every
// resource, and the origin of pages loaded from it.
inline constexpr const char* resourceProviderRoot = "juce://juce.backend/";
inline constexpr const char* resourceProviderOrigin = "juce://juce.backend";

// Message types, the header's "type".
namespace toHelper
{
    // {view, width, height, background "#rrggbb", dataDir, cacheDir, userAgent, allowOrigin}
    // body: the page-world user script (bridge object, initialisation data).
    // Makes the view's page; dataDir and cacheDir apply to the first one only.
    inline constexpr const char* init = "init";
    inline constexpr const char* closeView = "closeView"; // the page and its window go
    inline constexpr const char* goToURL = "goToURL"; // {url}
    inline constexpr const char* evaluate = "evaluate"; // {id} body: script; id 0 wants no answer
    inline constexpr const char* resource = "resource"; // {id, status, mimeType} body: the bytes
    inline constexpr const char* stop = "stop";
    inline constexpr const char* goBack = "goBack";
    inline constexpr const char* goForward = "goForward";
    inline constexpr const char* reload = "reload";
    inline constexpr const char* quit = "quit"; // every page: the helper exits
    // {id} body: a text/uri-list (file URIs, percent-encoded, each ended by CR LF).
    // Starts a copy-only drag from the button press the helper last saw.
    inline constexpr const char* startDrag = "startDrag";
} // namespace toHelper

namespace fromHelper
{
    inline constexpr const char* ready = "ready"; // {window}: the GtkPlug's X window, ready for XEmbed
    inline constexpr const char* message = "message"; // {origin} body: what the page posted
    inline constexpr const char* resourceRequest = "resourceRequest"; // {id, path}: "/" + rest, query kept
    // {id, ok, errorType, message} body: the result as JSON ("" = undefined)
    inline constexpr const char* evaluateResult = "evaluateResult";
    inline constexpr const char* load = "load"; // {state: started | finished | failed, url, error}
    inline constexpr const char* openExternal = "openExternal"; // {url}: an http(s) link followed out of the root
    inline constexpr const char* navigationRefused = "navigationRefused"; // {url}
    inline constexpr const char* webProcessTerminated = "webProcessTerminated"; // {reason}
    // {bytes}: a page message above maxPageMessageBytes, dropped unread.
    inline constexpr const char* messageRefused = "messageRefused";
    // {id, started, dropped, missing}: the drag is over (started false: no
    // button was held, or with missing true a file was gone when it was to begin).
    inline constexpr const char* dragEnded = "dragEnded";
    // The view's window was destroyed under it: the page is gone.
    inline constexpr const char* viewLost = "viewLost";
    // {mainMs, gtkMs, contextMs, viewMs, webProcessMs}: when the engine started
    // ahead reached each step, in ms from its spawn.
    inline constexpr const char* engineStarted = "engineStarted";
} // namespace fromHelper

// A page's message the helper knows: for a view it has no page of (closed
// meanwhile), dropped without a word.
inline bool isViewMessage (std::string_view type)
{
    for (const auto* known : { toHelper::goToURL,
                               toHelper::evaluate,
                               toHelper::resource,
                               toHelper::stop,
                               toHelper::goBack,
                               toHelper::goForward,
                               toHelper::reload,
                               toHelper::startDrag })
        if (type == known)
            return true;
    return false;
}

inline constexpr std::uint32_t maxHeaderBytes = 1u << 20;
// The page's events and calls are small; a larger one would cost the host's
// message thread its transfer and parse.
inline constexpr std::size_t maxPageMessageBytes = 1u << 20;
inline constexpr std::uint32_t maxBodyBytes = 256u << 20;
inline constexpr std::size_t prefixBytes = 8;

struct Frame
{
    std::string header;
    std::vector<char> body;
};

inline void putU32 (char* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char> ((value >> (8 * i)) & 0xffu);
}

inline std::uint32_t getU32 (const char* in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t> (static_cast<unsigned char> (in[i])) << (8 * i);
    return value;
}

// Appends one frame to `out`. Returns false (and appends nothing) when a part
// exceeds the limits the reader enforces.
inline bool appendFrame (std::vector<char>& out, std::string_view header, const void* body, std::size_t bodySize)
{
    if (header.size() > maxHeaderBytes || bodySize > maxBodyBytes)
        return false;

    const auto start = out.size();
    out.resize (start + prefixBytes + header.size() + bodySize);
    auto* p = out.data() + start;
    putU32 (p, static_cast<std::uint32_t> (header.size()));
    putU32 (p + 4, static_cast<std::uint32_t> (bodySize));
    if (! header.empty())
        std::memcpy (p + prefixBytes, header.data(), header.size());
    if (bodySize > 0)
        std::memcpy (p + prefixBytes + header.size(), body, bodySize);
    return true;
}

// Reassembles frames from a byte stream that arrives in arbitrary pieces.
class FrameReader
{
public:
    enum class Result
    {
        frame,
        needMore,
        corrupt
    };

    void append (const char* data, std::size_t size) { buffer.insert (buffer.end(), data, data + size); }

    // Takes the next complete frame out of the buffer. Once corrupt, stays corrupt:
    // the stream has lost its framing and the connection must be dropped.
    Result next (Frame& frame)
    {
        if (broken)
            return Result::corrupt;

        const auto available = buffer.size() - consumed;
        if (available < prefixBytes)
            return compactAnd (Result::needMore);

        const auto* p = buffer.data() + consumed;
        const auto headerSize = getU32 (p);
        const auto bodySize = getU32 (p + 4);

        if (headerSize > maxHeaderBytes || bodySize > maxBodyBytes)
        {
            broken = true;
            return Result::corrupt;
        }

        const auto total = prefixBytes + std::size_t { headerSize } + std::size_t { bodySize };
        if (available < total)
            return compactAnd (Result::needMore);

        frame.header.assign (p + prefixBytes, headerSize);
        frame.body.assign (p + prefixBytes + headerSize, p + total);
        consumed += total;
        return Result::frame;
    }

    std::size_t bufferedBytes() const { return buffer.size() - consumed; }

private:
    Result compactAnd (Result result)
    {
        if (consumed > 0)
        {
            buffer.erase (buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t> (consumed));
            consumed = 0;
        }
        return result;
    }

    std::vector<char> buffer;
    std::size_t consumed = 0;
    bool broken = false;
};

// JSON string literal for headers built by hand (the helper has no JSON
// writer). Bytes that are not UTF-8 become U+FFFD: the reader on the other
// end refuses a header that is not.
inline std::string quoteJson (std::string_view text)
{
    std::string out;
    out.reserve (text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        const auto u = static_cast<unsigned char> (c);
        switch (c)
        {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (u < 0x20)
                {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[u >> 4];
                    out += hex[u & 0xf];
                }
                else if (u < 0x80)
                {
                    out += c;
                }
                else if (const auto length = utf8::sequenceLength (text.data() + i, text.size() - i); length > 0)
                {
                    out.append (text.data() + i, length);
                    i += length - 1;
                }
                else
                {
                    out += "\xef\xbf\xbd";
                }
        }
    }
    out += '"';
    return out;
}
} // namespace alc::wire
