// The byte stream between the plug-in and its web view helper: the frame
// reader fed in random chunks yields what it yields for the whole stream, a
// frame written again reads back the same, and the helper's header reader
// keeps every number within the range asked for.

#include "FuzzSupport.h"
#include "webview/WireFormat.h"
#include "webview/helper/HeaderJson.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

namespace
{
using alc::wire::Frame;
using alc::wire::FrameReader;

// The input supplies up to 16 chunk sizes and a byte stream, which two separate readers parse, one
// in a single append and one piece by piece. After an append, drain moves the finished frames into
// that run's Outcome, and same compares the two runs. The frames of the whole run then go through
// appendFrame and a new reader, and their headers through checkHeader.
struct Outcome
{
    std::vector<Frame> frames;
    bool corrupt = false;
};

void drain (FrameReader& reader, Outcome& outcome)
{
    // Stops at needMore or at corruption. The corrupt flag stays set in the outcome, so later
    // calls for the same stream add nothing.
    for (Frame frame; ! outcome.corrupt;)
    {
        const auto result = reader.next (frame);
        if (result == FrameReader::Result::needMore)
            return;
        if (result == FrameReader::Result::corrupt)
            outcome.corrupt = true;
        else
            outcome.frames.push_back (frame);
    }
}

bool same (const Outcome& a, const Outcome& b)
{
    if (a.corrupt != b.corrupt || a.frames.size() != b.frames.size())
        return false;

    // The frame counts are equal by now, so one index serves both lists; order counts too.
    for (std::size_t i = 0; i < a.frames.size(); ++i)
        if (a.frames[i].header != b.frames[i].header || a.frames[i].body != b.frames[i].body)
            return false;

    return true;
}

void checkHeader (const std::string& text)
{
    const helper::HeaderJson header (text);
    // These results are dropped; the calls only run the lookups on arbitrary text.
    header.getString ("type");
    header.getInt ("id");

    const auto width = header.getInt ("width", 400, 1, 32767);
    fuzzing::require (width >= 1 && width <= 32767, "a header number stays within its range");

    const auto status = header.getInt ("status", 404, 100, 599);
    fuzzing::require (status >= 100 && status <= 599, "a header number stays within its range");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input (data, size);
    std::vector<std::size_t> chunks (input.ConsumeIntegralInRange<std::size_t> (0, 16));
    // A chunk is at least 1, since a size of 0 would keep the feeding loop from advancing.
    for (auto& chunk : chunks)
        chunk = input.ConsumeIntegralInRange<std::size_t> (1, 64);
    const auto stream = input.ConsumeRemainingBytes<char>();

    Outcome whole;
    {
        FrameReader reader;
        reader.append (stream.data(), stream.size());
        drain (reader, whole);
    }

    Outcome pieces;
    {
        FrameReader reader;
        std::size_t at = 0;
        for (std::size_t i = 0; at < stream.size(); ++i)
        {
            // The sizes repeat in a cycle and the last piece is cut to fit: 10 bytes with chunks 4
            // and 3 go in as 4, 3, 3. Without chunks the whole stream is one piece, which also
            // avoids a modulo by zero.
            const auto piece =
                std::min (stream.size() - at, chunks.empty() ? stream.size() : chunks[i % chunks.size()]);
            reader.append (stream.data() + at, piece);
            at += piece;
            drain (reader, pieces);
        }
        // An empty stream never enters the loop, so this call gives it the one drain that the
        // whole run had.
        drain (reader, pieces);
    }

    fuzzing::require (same (whole, pieces), "frames read in pieces equal frames read whole");

    // Frames read before a corruption are checked as well.
    for (const auto& frame : whole.frames)
    {
        std::vector<char> written;
        fuzzing::require (alc::wire::appendFrame (written, frame.header, frame.body.data(), frame.body.size()),
                          "a frame that was read can be written");

        FrameReader reader;
        reader.append (written.data(), written.size());
        Frame back;
        fuzzing::require (reader.next (back) == FrameReader::Result::frame && back.header == frame.header
                              && back.body == frame.body,
                          "a frame written again reads back the same");

        checkHeader (frame.header);
    }

    return 0;
}
