/*
 * Checks how alc::loadInstallId reads, adopts or creates the id kept in alc::installIdFile. The
 * fixture removes the folder of that file before each test, so a test starts as on a first run and
 * sets up its own content. The tests compare the returned id with the raw bytes on disk, to tell
 * an id that was only read from one that was written anew.
 */
#include "plugin/InstallIdentity.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
bool isDashedLowerCaseUuid (const juce::String& id)
{
    static const std::regex form ("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    return std::regex_match (id.toStdString(), form);
}

// Returns the content as stored, where loadFileAsString would drop a byte-order mark; a file that
// is absent gives an empty string.
juce::String fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes.toString();
}

class InstallIdentity : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (folder().deleteRecursively()); }

    static juce::File folder() { return alc::installIdFile().getParentDirectory(); }
};
} // namespace

TEST_F (InstallIdentity, FirstStartWritesExactlyTheIdAndLaterStartsOnlyReadIt)
{
    EXPECT_EQ (
        alc::installIdFile(),
        juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("Kolvane/plugin-install-id.txt"));

    const auto id = alc::loadInstallId();
    EXPECT_TRUE (isDashedLowerCaseUuid (id)) << id;
    EXPECT_EQ (fileBytes (alc::installIdFile()), id); // 36 bytes: no line end, no byte-order mark

    // Months count from 0 in juce::Time, so this is 1 January 2001. A rewrite of the file, even
    // with the same id, would move its time away from this date.
    const juce::Time longAgo (2001, 0, 1, 0, 0);
    ASSERT_TRUE (alc::installIdFile().setLastModificationTime (longAgo));

    EXPECT_EQ (alc::loadInstallId(), id);
    EXPECT_EQ (alc::installIdFile().getLastModificationTime(), longAgo);
}

TEST_F (InstallIdentity, ExistingFileIsAdoptedOrReplaced)
{
    struct Case
    {
        const char* content;
        const char* adoptedId; // nullptr: a new id replaces the content
    };

    const Case cases[] = {
        { "  ABCDEF01-2345-4789-ABCD-EF0123456789\r\n", "abcdef01-2345-4789-abcd-ef0123456789" },
        { "0123456789abcdef0123456789abcdef----", "0123456789abcdef0123456789abcdef----" }, // dashes are not placed
        { "abcdef01-2345-4789-abcd-ef012345678", nullptr }, // 35 characters
        { "abcdef01-2345-4789-abcd-ef012345678g", nullptr }, // not hexadecimal
        { "abcdef01-2345-4789-abcd-ef0123456789abcd", nullptr }, // too long
        { "", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.content);
        ASSERT_TRUE (folder().createDirectory());
        // Writes no byte-order mark and converts no line ends, so the \r\n of the first case is on
        // disk exactly as given.
        ASSERT_TRUE (alc::installIdFile().replaceWithText (c.content, false, false, nullptr));

        const auto id = alc::loadInstallId();

        if (c.adoptedId != nullptr)
        {
            EXPECT_EQ (id, c.adoptedId);
            // Adopting changes only the returned id: the first case comes back trimmed and in
            // lower case, while the file keeps its spaces, capitals and line end.
            EXPECT_EQ (fileBytes (alc::installIdFile()), c.content);
        }
        else
        {
            EXPECT_TRUE (isDashedLowerCaseUuid (id)) << id;
            EXPECT_EQ (fileBytes (alc::installIdFile()), id);
        }
    }
}

TEST_F (InstallIdentity, UnwritableFolderStillGivesAValidIdForThisInstance)
{
    // A file where the folder should be: nothing can be created inside it,
    // whatever the permissions of the user running the test.
    ASSERT_TRUE (folder().getParentDirectory().createDirectory());
    ASSERT_TRUE (folder().replaceWithText ("in the way"));

    const auto first = alc::loadInstallId();
    const auto second = alc::loadInstallId();

    EXPECT_TRUE (isDashedLowerCaseUuid (first)) << first;
    EXPECT_TRUE (isDashedLowerCaseUuid (second)) << second;
    EXPECT_NE (first, second); // nothing was kept
    // The blocking file must survive: loading may not delete it to make room for the folder.
    EXPECT_EQ (fileBytes (folder()), "in the way");

    ASSERT_TRUE (folder().deleteFile());
}
