/*
 * Tests the diagnostic log against real files: the session header its constructor writes, the
 * bounded ring where appended lines wait, and the bytes that flush then puts on disk. Some tests
 * build their own log in a new folder under the temporary home, so they know the whole content of
 * the file. The others use the process-wide instance and the diagLog functions, which share one
 * file, and tell their lines apart by a tag such as [CUT] or by counting lines before and after.
 * The helpers read raw bytes and split them, so line ends and broken characters are compared
 * exactly as written.
 */
#include "diagnostics/DiagnosticLog.h"
#include "core/BuildInfo.h"
#include "support/AudioThreadChecks.h"
#include "support/TemporaryHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <thread>
#include <vector>

namespace
{
using alc::DiagnosticLog;

// One flushed line taken apart: the stamp without its square brackets, the message from the
// opening bracket of its tag onward.
struct LoggedLine
{
    std::string stamp, message;
};

// Loads the raw bytes without any text conversion, so a carriage return or a byte order mark would
// stay visible to the tests. A missing or empty file gives an empty string.
std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    // The empty case is split off so that no string is built from the pointer of an empty block,
    // which may be null.
    return data.isEmpty() ? std::string() : std::string (static_cast<const char*> (data.getData()), data.getSize());
}

// Splits at line feeds only. The bytes "\na\nb\n" give "", "a" and "b": a blank line is kept, but
// the final line feed starts no further entry.
std::vector<std::string> splitLines (const std::string& bytes)
{
    std::vector<std::string> result;
    size_t start = 0;

    for (size_t end; (end = bytes.find ('\n', start)) != std::string::npos; start = end + 1)
        result.push_back (bytes.substr (start, end - start));

    // Text after the last line feed is kept too, so a line whose end was not written still shows
    // up.
    if (start < bytes.size())
        result.push_back (bytes.substr (start));

    return result;
}

// Lines written by flush: "[" stamp "] " message, where every message of these
// tests starts with a bracketed tag (header lines do not look like this).
std::vector<LoggedLine> flushedLines (const juce::File& file)
{
    std::vector<LoggedLine> result;

    for (auto& line : splitLines (readBytes (file)))
    {
        // The first "] " ends the stamp. In "[12:00] [T] hi" it is found at 6, so the stamp is the
        // 5 characters from 1 and the message starts at 8.
        const auto close = line.find ("] ");

        // A header line such as "[SYSTEM] OS: ..." also starts with a bracket, but no second
        // bracket follows its first "] ", so it is skipped. Reading at close + 2 is in range
        // because both characters of "] " were found.
        if (line.rfind ("[", 0) == 0 && close != std::string::npos && line.compare (close + 2, 1, "[") == 0)
            result.push_back ({ line.substr (1, close - 1), line.substr (close + 2) });
    }

    return result;
}

// Filters by prefix and keeps the order of the file, so a test can compare the result with the
// lines in the order it queued them.
std::vector<std::string> messagesWithTag (const juce::File& file, const std::string& tag)
{
    std::vector<std::string> result;

    for (auto& line : flushedLines (file))
        if (line.message.rfind (tag, 0) == 0)
            result.push_back (line.message);

    return result;
}

// Moves on by one character after a match, so overlapping matches count separately: "aa" occurs
// twice in "aaa".
int countOf (const std::string& haystack, const std::string& needle)
{
    int count = 0;

    for (auto pos = haystack.find (needle); pos != std::string::npos; pos = haystack.find (needle, pos + 1))
        ++count;

    return count;
}

// The folder is created before it is returned, so the next call finds the name taken and picks
// another. No two logs made this way share a file.
juce::File freshFolder()
{
    auto folder = juce::File (testing_support::temporaryHome()).getNonexistentChildFile ("log", "");
    folder.createDirectory();
    return folder;
}

// Date and time with seconds on a 24-hour clock. It must have the same form as the stamps that
// flush writes, since the stamp test compares the two as text; it changes once a second.
juce::String nowText() { return juce::Time::getCurrentTime().toString (true, true, true, true); }

// Looks through the links in /proc/self/fd, one for each descriptor this process has open, for one
// that points at the file. This works on Linux only.
bool processHoldsOpen (const juce::File& file)
{
    for (auto& entry : std::filesystem::directory_iterator ("/proc/self/fd"))
    {
        std::error_code ignored;

        // A descriptor may be gone by the time its link is read. The error_code overload then
        // returns an empty path, which matches nothing, instead of throwing.
        if (std::filesystem::read_symlink (entry.path(), ignored) == file.getFullPathName().toStdString())
            return true;
    }

    return false;
}

// The values depend on the machine, so the expected line is put together from the same JUCE
// queries at run time instead of being written out here.
juce::String expectedOsLine()
{
    using juce::SystemStats;
    return "[SYSTEM] OS: " + SystemStats::getOperatingSystemName() + " | CPU: " + SystemStats::getCpuModel() + " ("
           + juce::String (SystemStats::getNumCpus()) + " cores) | RAM: "
           + juce::String (SystemStats::getMemorySizeInMegabytes()) + " MB | JUCE: " + alc::build::frameworkVersion;
}
} // namespace

TEST (DiagnosticLog, HeaderStartsTheSessionWithSystemFactsAndPlainLineEnds)
{
    const auto folder = freshFolder();
    auto log = std::make_unique<DiagnosticLog> (folder);
    // The constructor has written the header by the time it returns, so it can be read before any
    // flush. This copy later serves as the prefix that the file must still have.
    const auto header = readBytes (log->getLogFile());

    EXPECT_EQ (log->getLogFile(), folder.getChildFile ("diagnostics.log"));

    const auto lines = splitLines (header);
    ASSERT_EQ (lines.size(), 5u) << header; // no display without a message thread
    // The header opens with a line feed, which sets it apart from an earlier session in the same
    // file.
    EXPECT_EQ (lines[0], "");
    EXPECT_EQ (lines[1].rfind ("=== Session started ", 0), 0u);
    EXPECT_EQ (lines[1].substr (lines[1].size() - 4), " ===");
    EXPECT_EQ (lines[2], std::string ("[SYSTEM] Plugin: Zarnu Plugin v") + alc::build::pluginVersion);
    EXPECT_EQ (lines[3],
               std::string ("[SYSTEM] Build: ") + alc::build::pluginVersion + "+" + alc::build::buildHash
                   + " (dirty=" + (alc::build::buildDirty ? "true" : "false") + ")");
    EXPECT_EQ (lines[4], expectedOsLine().toStdString());

    log->append ("[T] after the header");
    log->flush();
    const auto bytes = readBytes (log->getLogFile());

    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ (bytes.rfind (header, 0), 0u) << "flush appends after the header";
    EXPECT_EQ (bytes.back(), '\n');
    EXPECT_EQ (bytes.find ('\r'), std::string::npos);
    EXPECT_NE (bytes.substr (0, 3), "\xEF\xBB\xBF");
    // A flush adds lines but must not write the header a second time.
    EXPECT_EQ (countOf (bytes, "=== Session started"), 1);
}

TEST (DiagnosticLog, InstanceWritesOneHeaderPerProcessIntoTheMusicFolder)
{
    std::vector<std::thread> callers;

    // All four threads ask for the instance at once, so its creation has to hold up when several
    // callers race for it.
    for (int i = 0; i < 4; ++i)
        callers.emplace_back (
            [i]
            {
                DiagnosticLog::instance();
                alc::diagLog ("[ONCE] caller %d", i);
            });

    for (auto& t : callers)
        t.join();

    // The joins above ensure that the four lines are queued before this flush.
    auto& log = DiagnosticLog::instance();
    log.flush();

    EXPECT_EQ (log.getLogFile(),
               juce::File (testing_support::temporaryHome()).getChildFile ("Music/Kolvane/diagnostics.log"));
    EXPECT_EQ (countOf (readBytes (log.getLogFile()), "=== Session started"), 1);
    // Only the number is checked, since the threads may queue their lines in any order.
    EXPECT_EQ (messagesWithTag (log.getLogFile(), "[ONCE]").size(), 4u);
}

TEST (DiagnosticLog, DisplayLineOnlyFromTheMessageThreadWithAPrimaryDisplay)
{
    // Under a bare X server a host-less JUCE process must install JUCE's X error
    // handlers, which it only does for an application; pretend to be one while
    // JUCE's GUI is up.
    struct PretendApplication
    {
        PretendApplication()
        {
            // JUCE takes a non-null createInstance as the sign of an application. The function
            // only has to exist, so it returns no object.
            juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        }
        // Takes the pretence back, so that later tests in the process run without an application
        // again.
        ~PretendApplication() { juce::JUCEApplicationBase::createInstance = nullptr; }
    } pretendApplication;
    // Declared after pretendApplication, so the GUI starts once the pretence is in place and shuts
    // down before it is withdrawn. Swapping the two would break both ends.
    juce::ScopedJuceInitialiser_GUI gui;

    auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // Works on the raw lines, because flushedLines would filter the header out.
    const auto displayLines = [] (const DiagnosticLog& log)
    {
        std::vector<std::string> result;
        for (auto& line : splitLines (readBytes (log.getLogFile())))
            if (line.rfind ("[SYSTEM] Display: ", 0) == 0)
                result.push_back (line);
        return result;
    };

    std::unique_ptr<DiagnosticLog> fromWorker;
    // The thread that started the GUI is JUCE's message thread, so a log built on this one must
    // leave the display line out even if a display exists.
    std::thread ([&] { fromWorker = std::make_unique<DiagnosticLog> (freshFolder()); }).join();
    EXPECT_TRUE (displayLines (*fromWorker).empty());

    const DiagnosticLog fromMessageThread (freshFolder());

    // Without a display, as on a headless machine, the message thread must not write the line
    // either, and there is nothing more to compare.
    if (primary == nullptr)
    {
        EXPECT_TRUE (displayLines (fromMessageThread).empty());
        return;
    }

    const auto expected = "[SYSTEM] Display: " + juce::String (primary->totalArea.getWidth()) + "x"
                          + juce::String (primary->totalArea.getHeight()) + " @ " + juce::String (primary->dpi)
                          + " DPI";
    EXPECT_EQ (displayLines (fromMessageThread), std::vector<std::string> { expected.toStdString() });
    EXPECT_EQ (splitLines (readBytes (fromMessageThread.getLogFile())).back(), expected.toStdString())
        << "the display line ends the header";
}

TEST (DiagnosticLog, HoldsAtMost255WaitingLinesAndDropsTheRest)
{
    auto log = std::make_unique<DiagnosticLog> (freshFolder());

    // Three rounds take the ring's positions past its end twice.
    for (int round = 0; round < 3; ++round)
    {
        // A tag for each round keeps the rounds apart, as all three end up in one file.
        const auto tag = "[R" + std::to_string (round) + "]";
        std::vector<std::string> expected;

        for (int i = 0; i < 300; ++i)
        {
            const auto text = tag + " line " + std::to_string (i);
            EXPECT_EQ (log->append (text.c_str()), i < DiagnosticLog::maxWaitingLines) << text;

            if (i < DiagnosticLog::maxWaitingLines)
                expected.push_back (text);
        }

        EXPECT_TRUE (log->isFull());
        log->flush();
        EXPECT_FALSE (log->isFull());
        // Comparing whole lists also proves that no refused line was written and that the order
        // held.
        EXPECT_EQ (messagesWithTag (log->getLogFile(), tag), expected);
    }
}

TEST (DiagnosticLog, CutsLongLinesTo511BytesAtACharacterOnEveryEntryPoint)
{
    // Builds a tagged text of at least the given size. The tag and its space take 6 bytes, and
    // whole units are added until the size is reached.
    const auto repeated = [] (const std::string& unit, size_t bytes)
    {
        std::string text = "[CUT] ";
        while (text.size() < bytes)
            text += unit;
        return text;
    };

    const auto ascii600 = repeated ("x", 600);
    // The two-byte characters start at even offsets from 6 on, so one lies on bytes 510 and 511. A
    // cut after 511 bytes would split it; therefore 510 bytes are expected.
    const auto utf8600 = repeated ("\xC3\xA9", 600); // a two-byte character across the cut
    // The accent takes bytes 510 and 511 of 512, so it has to go as a whole.
    const auto accentAtTheCut = repeated ("a", 510) + "\xC3\xA9";
    // The emoji takes bytes 509 to 512. Only its last two lie beyond the limit, yet all four are
    // dropped and 509 bytes remain.
    const auto emojiAtTheCut = repeated ("a", 509) + "\xF0\x9F\x98\x80";

    struct Case
    {
        const char* name;
        std::string input;
        std::function<void (const std::string&)> log;
        std::string expected;
    };

    const auto append = [] (const std::string& s) { DiagnosticLog::instance().append (s.c_str()); };
    // The text goes in as an argument, not as the format, so a percent sign in it would do no
    // harm.
    const auto printfStyle = [] (const std::string& s) { alc::diagLog ("%s", s.c_str()); };
    const auto fromString = [] (const std::string& s) { alc::diagLog (juce::String::fromUTF8 (s.c_str())); };

    // In the malformed case each bad byte becomes one question mark: 2 for the overlong NUL, 3 for
    // the surrogate, 2 for the sequence cut short. Its literals are split because "b" and "c" are
    // hex digits and would otherwise join the escape before them.
    const std::vector<Case> cases {
        { "append 511 bytes", repeated ("x", 511), append, repeated ("x", 511) },
        { "append 512 bytes", repeated ("x", 512), append, repeated ("x", 511) },
        { "append 600 bytes", ascii600, append, ascii600.substr (0, 511) },
        { "printf style 600 bytes", ascii600, printfStyle, ascii600.substr (0, 511) },
        { "string 600 bytes", ascii600, fromString, ascii600.substr (0, 511) },
        { "string 600 UTF-8 bytes", utf8600, fromString, utf8600.substr (0, 510) },
        { "append accent at the cut", accentAtTheCut, append, accentAtTheCut.substr (0, 510) },
        { "printf style accent at the cut", accentAtTheCut, printfStyle, accentAtTheCut.substr (0, 510) },
        { "printf style emoji at the cut", emojiAtTheCut, printfStyle, emojiAtTheCut.substr (0, 509) },
        // Overlong NUL, a surrogate, a sequence that the line's end cuts short.
        { "malformed bytes",
          "[CUT] a\xC0\x80"
          "b\xED\xA0\x80"
          "c\xF0\x9F",
          append,
          "[CUT] a??b???c??" },
        { "short line untouched", "[CUT] short \xE2\x82\xAC", printfStyle, "[CUT] short \xE2\x82\xAC" },
    };

    auto& log = DiagnosticLog::instance();

    for (auto& c : cases)
    {
        // Empties the ring first, so lines left by other tests cannot cause this one to be
        // refused.
        log.flush();
        c.log (c.input);
        log.flush();

        const auto messages = messagesWithTag (log.getLogFile(), "[CUT]");
        ASSERT_FALSE (messages.empty()) << c.name;
        // The file gathers the lines of all cases, so the last one with the tag belongs to this
        // case.
        EXPECT_EQ (messages.back(), c.expected) << c.name;
    }
}

TEST (DiagnosticLog, EscapesControlCharactersSoLoggedTextCannotForgeLines)
{
    struct Case
    {
        const char* name;
        std::string input, expected;
    };
    // In the last case the tag and 504 letters fill 510 bytes. The escape \n needs two more, which
    // makes 512 and passes the limit of 511, so it is left out entirely rather than halved.
    const std::vector<Case> cases {
        { "new line", "[ESC] a\n[CACHE] download ok: forged", "[ESC] a\\n[CACHE] download ok: forged" },
        { "carriage return and tab", "[ESC] a\r\tb", "[ESC] a\\r\\tb" },
        { "other C0 and DEL", "[ESC] \x1b[2J\x01\x7f", "[ESC] \\x1B[2J\\x01\\x7F" },
        { "C1 next line",
          "[ESC] a\xC2\x85"
          "b",
          "[ESC] a\\u0085b" },
        { "line and paragraph separators", "[ESC] \xE2\x80\xA8\xE2\x80\xA9", "[ESC] \\u2028\\u2029" },
        { "printable text untouched", "[ESC] \xC2\xA0\xE2\x80\xA6 \\n", "[ESC] \xC2\xA0\xE2\x80\xA6 \\n" },
        // An escape that would not fit whole is left out with what follows.
        { "escape at the cut", "[ESC] " + std::string (504, 'x') + "\n", "[ESC] " + std::string (504, 'x') },
    };

    auto& log = DiagnosticLog::instance();
    for (const auto& c : cases)
    {
        log.flush();
        // Counts raw lines instead of using flushedLines, so a forged line would be noticed
        // whatever it looks like.
        const auto linesBefore = splitLines (readBytes (log.getLogFile())).size();
        alc::diagLog ("%s", c.input.c_str());
        alc::diagLog (juce::String::fromUTF8 (c.input.c_str()));
        log.flush();

        const auto lines = splitLines (readBytes (log.getLogFile()));
        // One line for each of the two calls. A line feed that got through unescaped would raise
        // the count.
        ASSERT_EQ (lines.size(), linesBefore + 2) << c.name;
        for (size_t i = linesBefore; i < lines.size(); ++i)
        {
            // The first "] " ends the stamp, so what follows is the message with its tag.
            const auto message = lines[i].substr (lines[i].find ("] ") + 2);
            EXPECT_EQ (message, c.expected) << c.name;
        }
    }
}

TEST (DiagnosticLog, RealTimeEntryPointsDoNotAllocate)
{
    // Fetched before the measured scope, because creating the instance writes the header to a
    // file.
    auto& log = DiagnosticLog::instance();
    log.flush();

    testing_support::AudioThreadCounts counts;
    {
        // The inner block ends this scope before the checks run, as building a failure message may
        // allocate. The counts live outside it so that they can still be read.
        const testing_support::AudioThreadScope audioThread (counts);
        alc::diagLog ("[RT] tempo %d -> %.1f bpm, %zu frames, %s", 120, 121.5, size_t (512), "playing");
        log.append ("[RT] plain line");
    }

    EXPECT_TRUE (counts.isClean()) << counts.allocs << " allocations, " << counts.mutexLocks << " locks";
    log.flush();
    EXPECT_EQ (messagesWithTag (log.getLogFile(), "[RT]"),
               (std::vector<std::string> { "[RT] tempo 120 -> 121.5 bpm, 512 frames, playing", "[RT] plain line" }));
}

TEST (DiagnosticLog, StampsEveryLineWithTheTimeOfItsFlush)
{
    auto log = std::make_unique<DiagnosticLog> (freshFolder());

    const auto queuedAt = nowText();
    for (int i = 0; i < 50; ++i)
        log->append (("[STAMP] " + std::to_string (i)).c_str());

    // Waits for the clock text to change. Otherwise a stamp taken at append would equal one taken
    // at flush, and the test could not tell them apart.
    while (nowText() == queuedAt)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    const auto before = nowText();
    log->flush();
    const auto after = nowText();

    const auto lines = flushedLines (log->getLogFile());
    ASSERT_EQ (lines.size(), 50u);

    const auto stamp = juce::String (lines.front().stamp);
    EXPECT_NE (stamp, queuedAt);
    // The second may turn while flush runs, so the time just before and the time just after are
    // both right.
    EXPECT_TRUE (stamp == before || stamp == after) << stamp;

    // The stamp is taken once for the whole flush, not once for each line.
    for (auto& line : lines)
        EXPECT_EQ (line.stamp, lines.front().stamp);
}

TEST (DiagnosticLog, RotatesOnlyAFileLargerThan2MiB)
{
    struct Case
    {
        juce::int64 size;
        bool rotated;
    };

    // The two sizes lie on either side of the limit: a file of exactly the threshold stays, and
    // one byte more rotates it.
    for (auto c : { Case { DiagnosticLog::rotationThresholdBytes + 1, true },
                    Case { DiagnosticLog::rotationThresholdBytes, false } })
    {
        const auto folder = freshFolder();
        const auto current = folder.getChildFile ("diagnostics.log");
        const auto previous = folder.getChildFile ("diagnostics.old.log");

        const std::string big ((size_t) c.size, 'x');
        ASSERT_TRUE (current.replaceWithData (big.data(), big.size()));
        // An old file is already there, so rotation also has to replace it, and without rotation
        // it must stay as it was.
        const std::string older = "an older session\n";
        ASSERT_TRUE (previous.replaceWithData (older.data(), older.size()));

        // Rotation happens in the constructor, before the header is written; no flush is needed.
        const DiagnosticLog log (folder);
        const auto now = readBytes (current);

        if (c.rotated)
        {
            EXPECT_EQ (readBytes (previous), big) << c.size;
            EXPECT_EQ (now.rfind ("\n=== Session started ", 0), 0u) << c.size;
        }
        else
        {
            EXPECT_EQ (readBytes (previous), older) << c.size;
            EXPECT_EQ (now.rfind (big, 0), 0u) << c.size;
            // The search starts where the old content ends and must match right there, so nothing
            // lies between the old content and the new header.
            EXPECT_EQ (now.find ("\n=== Session started ", big.size()), big.size()) << c.size;
        }
    }
}

TEST (DiagnosticLog, OpensAndClosesTheFileOnEveryFlush)
{
    auto log = std::make_unique<DiagnosticLog> (freshFolder());
    const auto file = log->getLogFile();
    EXPECT_FALSE (processHoldsOpen (file)) << "after the header";

    log->append ("[OPEN] one");
    log->flush();
    EXPECT_FALSE (processHoldsOpen (file)) << "after a flush";

    // A flush with nothing queued still opens the file, creating it anew.
    ASSERT_TRUE (file.deleteFile());
    log->flush();
    EXPECT_TRUE (file.existsAsFile());
    // The new file is empty: the header belongs to the constructor, and flush does not repeat it.
    EXPECT_EQ (file.getSize(), 0);

    log->append ("[OPEN] two");
    log->flush();
    EXPECT_EQ (messagesWithTag (file, "[OPEN]"), std::vector<std::string> { "[OPEN] two" });
}

TEST (DiagnosticLog, KeepsLinesQueuedWhileTheFileCannotBeOpened)
{
    // A regular file where the folder's parent should be: nothing can be created
    // below it, whoever runs the test.
    const auto blocker = freshFolder().getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    const auto folder = blocker.getChildFile ("Kolvane");

    // The header cannot be written here, but construction still succeeds and lines can be queued.
    auto log = std::make_unique<DiagnosticLog> (folder);
    std::vector<std::string> expected;

    // 260 lines are more than the ring holds, so the last five are refused and do not enter the
    // expected list.
    for (int i = 0; i < 260; ++i)
    {
        const auto text = "[WAIT] " + std::to_string (i);
        if (log->append (text.c_str()))
            expected.push_back (text);
    }

    log->flush();
    EXPECT_TRUE (log->isFull()) << "a failed flush consumes nothing";
    EXPECT_EQ (expected.size(), (size_t) DiagnosticLog::maxWaitingLines);

    // Once the blocker is gone, a real folder can take its name, and the same log object can reach
    // its path without being built again.
    ASSERT_TRUE (blocker.deleteFile());
    ASSERT_TRUE (folder.createDirectory());
    log->flush();

    EXPECT_EQ (messagesWithTag (log->getLogFile(), "[WAIT]"), expected);
    EXPECT_EQ (countOf (readBytes (log->getLogFile()), "=== Session started"), 0) << "the header is lost";
}

// Several writers, one of them a tight audio-like loop, append while a reader
// flushes continuously. Every line that append accepted must reach the file once,
// whole and in its writer's order; nothing else may.
TEST (DiagnosticLog, ConcurrentWritersNeverShareSlotsOrTearLines)
{
    auto log = std::make_unique<DiagnosticLog> (freshFolder());

    constexpr int numWriters = 4; // writer 0 is the audio-like one
    const int linesPerWriter[numWriters] = { 20000, 4000, 4000, 4000 };

    const auto lineFor = [] (int writer, int seq, char* out, size_t size)
    {
        const auto fill = (char) ('a' + (writer * 7 + seq) % 26);
        const auto length = (writer * 131 + seq * 37) % 400;
        const auto prefix = std::snprintf (out, size, "[W%d] %d ", writer, seq);
        std::memset (out + prefix, fill, (size_t) length);
        out[prefix + length] = '\0';
    };

    // One list for each writer, all created before the threads start, so no two threads touch the
    // same list and no lock is needed.
    std::vector<std::vector<int>> accepted (numWriters);
    std::atomic<bool> writing { true };
    std::atomic<int> started { 0 };

    std::thread reader (
        [&]
        {
            while (writing.load())
                log->flush();
        });

    std::vector<std::thread> writers;

    for (int w = 0; w < numWriters; ++w)
        writers.emplace_back (
            [&, w]
            {
                accepted[(size_t) w].reserve ((size_t) linesPerWriter[w]);
                ++started;
                // Holds each writer until all have started, so that they really compete from their
                // first line on.
                while (started.load() < numWriters)
                    std::this_thread::yield();

                char line[DiagnosticLog::slotBytes];

                for (int seq = 0; seq < linesPerWriter[w]; ++seq)
                {
                    lineFor (w, seq, line, sizeof (line));

                    // The audio-like writer drops on a full ring; the others wait for
                    // room (for a while), so they race each other for every slot the
                    // reader frees.
                    bool queued = log->append (line);

                    // Writer 0 never enters this loop. The others give up after 100000 tries, so a
                    // stuck reader fails the test instead of hanging it.
                    for (int retry = 0; w != 0 && ! queued && retry < 100000; ++retry)
                    {
                        std::this_thread::yield();
                        queued = log->append (line);
                    }

                    if (queued)
                        accepted[(size_t) w].push_back (seq);
                }
            });

    for (auto& t : writers)
        t.join();

    // The reader may stop only after the writers are done, since they wait for the room it makes.
    writing = false;
    reader.join();
    // Picks up what was queued after the reader's last pass. It runs after the join, so two
    // flushes never overlap here.
    log->flush();

    std::vector<std::vector<int>> found (numWriters);
    int malformed = 0;

    // A damaged line that no longer looks like a flushed one is skipped by the helper, but it is
    // then missing from the lists compared below.
    for (auto& line : flushedLines (log->getLogFile()))
    {
        int writer = -1, seq = -1;

        if (std::sscanf (line.message.c_str(), "[W%d] %d ", &writer, &seq) != 2 || writer < 0 || writer >= numWriters)
        {
            ++malformed;
            continue;
        }

        char expected[DiagnosticLog::slotBytes];
        lineFor (writer, seq, expected, sizeof (expected));

        // Comparing the full text exposes a line mixed from two writers even if its prefix is
        // intact.
        if (line.message != expected)
            ++malformed;
        else
            found[(size_t) writer].push_back (seq);
    }

    EXPECT_EQ (malformed, 0);

    size_t totalAccepted = 0;

    for (int w = 0; w < numWriters; ++w)
    {
        totalAccepted += accepted[(size_t) w].size();
        // Equal lists rule out lost, doubled and reordered lines at once.
        EXPECT_EQ (found[(size_t) w], accepted[(size_t) w]) << "writer " << w;
    }

    // However the threads interleave, the ring fills at least once before it drops.
    EXPECT_GE (totalAccepted, (size_t) DiagnosticLog::maxWaitingLines);
}
