// The frames between the plug-in and its web view helper: the byte layout,
// reassembly from arbitrary pieces, the limits, and the non-blocking socket
// end both sides use.

#include "webview/FramedSocket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

namespace
{
using alc::wire::Frame;
using alc::wire::FrameReader;

// Builds one frame as the writer sends it. The check is an EXPECT because gtest's ASSERT macros
// return without a value and can't be used in a function that returns one.
std::vector<char> frameBytes (std::string_view header, std::string_view body)
{
    std::vector<char> out;
    EXPECT_TRUE (alc::wire::appendFrame (out, header, body.data(), body.size()));
    return out;
}

std::string bodyText (const Frame& frame) { return { frame.body.begin(), frame.body.end() }; }

TEST (WireFormat, FrameIsTwoLittleEndianLengthsThenHeaderThenBody)
{
    // The explicit length keeps the zero byte and the b after it; without it the view would end at
    // the first zero. The prefix then holds 15 for the header text and 3 for the body.
    const auto bytes = frameBytes (R"({"type":"quit"})", std::string_view ("a\0b", 3));
    const std::vector<unsigned char> prefix (bytes.begin(), bytes.begin() + 8);
    EXPECT_EQ (prefix, (std::vector<unsigned char> { 15, 0, 0, 0, 3, 0, 0, 0 }));
    EXPECT_EQ (std::string (bytes.begin() + 8, bytes.end()),
               std::string (R"({"type":"quit"})") + std::string ("a\0b", 3));
}

// The first frame has an empty body, so the reader must deliver it without waiting for more bytes.
// The second is far larger than a 4093 byte piece and ends in a zero byte, which must count as
// data.
TEST (WireFormat, ReaderReassemblesFramesFromAnyPieces)
{
    std::vector<char> stream = frameBytes (R"({"type":"ready","window":7})", "");
    const auto second = frameBytes (R"({"type":"resource"})", std::string (70000, 'x') + std::string (1, '\0'));
    stream.insert (stream.end(), second.begin(), second.end());

    // One byte at a time, in large pieces, and all at once: the same two frames.
    for (const std::size_t piece : { std::size_t { 1 }, std::size_t { 4093 }, stream.size() })
    {
        FrameReader reader;
        std::vector<Frame> frames;
        for (std::size_t offset = 0; offset < stream.size(); offset += piece)
        {
            reader.append (stream.data() + offset, std::min (piece, stream.size() - offset));
            Frame frame;
            FrameReader::Result result;
            // One append can complete several frames, as when the whole stream comes at once, so
            // next is called until it has none left. It must then ask for more rather than report
            // corruption, even in the middle of a prefix.
            while ((result = reader.next (frame)) == FrameReader::Result::frame)
                frames.push_back (frame);
            ASSERT_EQ (result, FrameReader::Result::needMore);
        }

        ASSERT_EQ (frames.size(), 2u) << "piece " << piece;
        EXPECT_EQ (frames[0].header, R"({"type":"ready","window":7})");
        EXPECT_TRUE (frames[0].body.empty());
        EXPECT_EQ (frames[1].header, R"({"type":"resource"})");
        EXPECT_EQ (bodyText (frames[1]), std::string (70000, 'x') + std::string (1, '\0'));
        EXPECT_EQ (reader.bufferedBytes(), 0u);
    }
}

// Each case supplies the eight prefix bytes and nothing else, so the reader has to reject the
// lengths themselves before a header or body arrives. The body case has a valid header length of
// 2, which leaves the body limit as the only reason to fail.
TEST (WireFormat, OversizedOrMalformedPrefixBreaksTheStreamForGood)
{
    struct Case
    {
        const char* what;
        std::uint32_t headerBytes, bodyBytes;
    };
    const Case cases[] = {
        { "header beyond the limit", alc::wire::maxHeaderBytes + 1, 0 },
        { "body beyond the limit", 2, alc::wire::maxBodyBytes + 1 },
        { "garbage lengths", 0xffffffffu, 0xffffffffu },
    };

    for (const auto& c : cases)
    {
        char prefix[8];
        alc::wire::putU32 (prefix, c.headerBytes);
        alc::wire::putU32 (prefix + 4, c.bodyBytes);
        FrameReader reader;
        reader.append (prefix, sizeof (prefix));
        Frame frame;
        EXPECT_EQ (reader.next (frame), FrameReader::Result::corrupt) << c.what;

        // Nothing after a broken prefix can be trusted to start a frame.
        const auto valid = frameBytes ("{}", "");
        reader.append (valid.data(), valid.size());
        EXPECT_EQ (reader.next (frame), FrameReader::Result::corrupt) << c.what;
    }

    // The writer refuses what the reader would refuse, and appends nothing.
    std::vector<char> out;
    const std::string hugeHeader (alc::wire::maxHeaderBytes + 1, ' ');
    EXPECT_FALSE (alc::wire::appendFrame (out, hugeHeader, nullptr, 0));
    // The pointer has nowhere near that many bytes behind it, so the size must be refused before
    // the body is read.
    EXPECT_FALSE (alc::wire::appendFrame (out, "{}", "", std::size_t { alc::wire::maxBodyBytes } + 1));
    EXPECT_TRUE (out.empty());
}

TEST (WireFormat, QuoteJsonEscapesWhatJsonRequires)
{
    const std::pair<std::string, std::string> cases[] = {
        { "plain", "\"plain\"" },
        { "a\"b\\c", "\"a\\\"b\\\\c\"" },
        { "line\nreturn\rtab\t", "\"line\\nreturn\\rtab\\t\"" },
        { std::string ("\x01\x1f", 2), "\"\\u0001\\u001f\"" },
        { "caf\xc3\xa9", "\"caf\xc3\xa9\"" }, // UTF-8 passes through
        // Anything else becomes U+FFFD, a byte at a time.
        { "a\xffz", "\"a\xef\xbf\xbdz\"" },
        { "cut \xc3", "\"cut \xef\xbf\xbd\"" },
        { "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"" }, // overlong "/"
        { "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"" }, // a surrogate
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ (alc::wire::quoteJson (text), quoted);
}

// Two connected, non-blocking ends in one process. Only a's send buffer is made small, so tests
// that need a writer to stall must send from a.
struct SocketPair
{
    SocketPair()
    {
        int fds[2];
        EXPECT_EQ (socketpair (AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // One thread plays both sides, so a blocking write on a full buffer would never return:
        // the reader could not get its turn.
        for (const auto fd : fds)
            fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
        const int small = 16384; // so a large frame cannot go in one write
        setsockopt (fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof (small));
        a = std::make_unique<alc::wire::FramedSocket> (fds[0]);
        b = std::make_unique<alc::wire::FramedSocket> (fds[1]);
    }

    std::unique_ptr<alc::wire::FramedSocket> a, b;
};

TEST (FramedSocket, LargeFrameWaitsForTheSocketAndArrivesWhole)
{
    SocketPair pair;
    std::string body (2 << 20, '\0');
    // 31 is odd, so the pattern runs through all 256 byte values before it repeats, and lost or
    // swapped bytes show up in the comparison.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char> (i * 31);

    ASSERT_TRUE (pair.a->queue (R"({"type":"resource","id":1})", body.data(), body.size()));
    ASSERT_TRUE (pair.a->queue (R"({"type":"quit"})", nullptr, 0));
    // 2 MiB can't fit in the socket's buffers while nobody reads, so the first flush must stop
    // partway and keep the rest pending.
    EXPECT_EQ (pair.a->flush(), alc::wire::FramedSocket::Flush::wouldBlock);
    EXPECT_TRUE (pair.a->hasPending());

    // Each side's loop alternates: the reader drains, the writer goes on.
    std::vector<Frame> frames;
    // The round limit turns a stalled transfer into a failed frame count instead of a test that
    // hangs.
    for (int round = 0; round < 10000 && frames.size() < 2; ++round)
    {
        pair.a->flush();
        ASSERT_TRUE (pair.b->readAvailable());
        Frame frame;
        while (pair.b->nextFrame (frame) == FrameReader::Result::frame)
            frames.push_back (frame);
    }

    ASSERT_EQ (frames.size(), 2u);
    EXPECT_EQ (frames[0].header, R"({"type":"resource","id":1})");
    // Compared inside EXPECT_TRUE so that a failure doesn't print two bodies of 2 MiB.
    EXPECT_TRUE (bodyText (frames[0]) == body);
    EXPECT_EQ (frames[1].header, R"({"type":"quit"})");
    EXPECT_EQ (pair.a->flush(), alc::wire::FramedSocket::Flush::done);
    EXPECT_FALSE (pair.a->hasPending());
}

TEST (FramedSocket, PeerClosingEndsReadsAndWritesButKeepsWhatArrived)
{
    SocketPair pair;
    ASSERT_TRUE (pair.a->queue (R"({"type":"quit"})", nullptr, 0));
    pair.a->close(); // sends what is queued on the way out
    EXPECT_FALSE (pair.a->isOpen());

    // The false result reports the end of the stream, not a lack of data: the bytes read before it
    // stay buffered, so a caller must still take the remaining frames with nextFrame.
    EXPECT_FALSE (pair.b->readAvailable()) << "the end of the stream reads as closed";
    Frame frame;
    ASSERT_EQ (pair.b->nextFrame (frame), FrameReader::Result::frame);
    EXPECT_EQ (frame.header, R"({"type":"quit"})");

    // Queueing only stores the frame and b's own end is still open, so it succeeds; the closed
    // peer is noticed when flush writes. Such a write raises SIGPIPE by default, which would end
    // the process, so flush has to come back with failed instead.
    ASSERT_TRUE (pair.b->queue ("{}", nullptr, 0));
    EXPECT_EQ (pair.b->flush(), alc::wire::FramedSocket::Flush::failed);
}
} // namespace

#include "webview/FileUris.h"

// Encoding works on UTF-8 bytes with uppercase hex, so the two bytes of an accented e become
// %C3%A9. A percent sign is itself encoded, turning 100% into 100%25. Each URI ends in a carriage
// return and line feed, including the last.
TEST (FileUris, PercentEncodeEverythingButUnreservedCharactersAndSlashes)
{
    const std::pair<const char*, const char*> cases[] = {
        { "/tmp/track.alc", "file:///tmp/track.alc\r\n" },
        { "/home/u/My Clip #1 (v2) 100%.alc", "file:///home/u/My%20Clip%20%231%20%28v2%29%20100%25.alc\r\n" },
        { "/m/caf\xc3\xa9 \xe2\x80\x94 a?b&c=d.als", "file:///m/caf%C3%A9%20%E2%80%94%20a%3Fb%26c%3Dd.als\r\n" },
        { "/a/'quote'\"$(x)`y`\\.alc", "file:///a/%27quote%27%22%24%28x%29%60y%60%5C.alc\r\n" },
        { "/keep/A-z_0.9~", "file:///keep/A-z_0.9~\r\n" },
    };
    // fromUTF8 is needed because juce::String's plain char constructor expects ASCII, and some of
    // these paths hold other characters.
    for (const auto& [path, uri] : cases)
        EXPECT_EQ (alc::webview::fileUriList (juce::StringArray (juce::String::fromUTF8 (path))),
                   juce::String::fromUTF8 (uri))
            << path;

    EXPECT_EQ (alc::webview::fileUriList ({ "/a", "/b c" }), "file:///a\r\nfile:///b%20c\r\n");
    // No paths give an empty string, without a lone line ending.
    EXPECT_EQ (alc::webview::fileUriList ({}), "");
}
