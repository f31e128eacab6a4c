/*
 * Checks what the settings store and the token protection leave on disk and what a later start
 * reads back from it. The fixture gives each test a folder of its own with one settings path, one
 * key path and one protection object. A test puts raw text at the settings path or calls a save
 * method, then opens a second store on the same path, since a value that survives there must have
 * gone through the file. Key tests do the same with a second protection built over the same key
 * file. How the key is kept differs by platform, so several key tests exist for one platform
 * alone.
 */
#include "settings/SettingsStore.h"
#include "settings/TokenProtection.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#if defined(_WIN32)
#include "platform/DataProtection.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
// The protection gets a single key store, so no keyring service takes part. Each call builds a new
// object; tests use a second one over the same path to show that the key is found again through
// the file and not through the first object.
std::shared_ptr<alc::TokenProtection> protectionWithKeyFile (const juce::File& keyFile)
{
    std::vector<std::unique_ptr<alc::TokenKeyStore>> stores;
#if defined(_WIN32)
    stores.push_back (alc::makeSealedKeyFileStore (keyFile));
#else
    stores.push_back (alc::makeKeyFileStore (keyFile));
#endif
    return std::make_shared<alc::TokenProtection> (std::move (stores));
}

// Takes the raw bytes as UTF-8 without touching line endings, so CR LF and damaged content can be
// compared exactly. The load result is ignored: a missing file gives an empty string.
juce::String fileBytes (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes.toString();
}

// Every file under HOME (settings, key, log, temporaries) that holds `text`.
juce::StringArray filesContaining (const juce::String& text)
{
    juce::StringArray found;

    // The search is recursive and does not leave out hidden files, so a forgotten temporary with a
    // leading dot is found too. It covers the folders of other tests as well, which is why the
    // tokens searched for need text of their own.
    for (const auto& entry : juce::RangedDirectoryIterator (
             juce::File (testing_support::temporaryHome()), true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);

        if (bytes.toString().contains (text))
            found.add (entry.getFile().getFullPathName());
    }

    return found;
}

// Parses the JSON directly instead of going through a store, so a sealed token is seen in its
// sealed form. A key that is absent gives an empty string, the same as a key stored empty.
juce::String storedText (const juce::File& settingsFile, const char* key)
{
    return juce::JSON::parse (settingsFile.loadFileAsString())[key].toString();
}

class Settings : public testing::Test
{
protected:
    // Runs once for each suite built on this fixture, so the derived suite is covered too. A test
    // that sets the variable has to clear it again itself.
    static void SetUpTestSuite()
    {
        // Never reach a developer's real keyring from the tests.
        unsetenv ("DBUS_SESSION_BUS_ADDRESS");
    }

    // The key and the settings get separate subfolders, so a test can block one and leave the
    // other usable. Only the outer folder is created here; the random name keeps files of one test
    // out of the next. A failed assertion here stops the test body from running.
    void SetUp() override
    {
        folder = juce::File (testing_support::temporaryHome()).getChildFile ("case-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
        keyFile = folder.getChildFile ("keys/token.key");
        settingsFile = folder.getChildFile ("ZarnuPlugin/settings.json");
        protection = protectionWithKeyFile (keyFile);
    }

    void writeSettings (const juce::String& text)
    {
        ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());
        // Written as UTF-8 without a byte order mark, and the null line ending leaves line breaks
        // as they are. Tests that compare the file with the text they passed in rely on this.
        ASSERT_TRUE (settingsFile.replaceWithText (text, false, false, nullptr));
    }

    // Every call reads the file afresh, which stands for the next start of the program. The stores
    // share the fixture's protection; a test that wants the key read anew has to build its own.
    std::unique_ptr<SettingsStore> open() { return std::make_unique<SettingsStore> (settingsFile, protection); }

    juce::File folder, keyFile, settingsFile;
    std::shared_ptr<alc::TokenProtection> protection;
};
} // namespace

TEST_F (Settings, DefaultLocationIsTheUsersConfigFolder)
{
    SettingsStore store;
    const auto config = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    // By default the settings and the key lie side by side in one folder, unlike in the fixture,
    // where each has its own.
    EXPECT_EQ (store.settingsFile, config.getChildFile ("ZarnuPlugin").getChildFile ("settings.json"));
    EXPECT_EQ (alc::defaultTokenKeyFile(), config.getChildFile ("ZarnuPlugin").getChildFile ("token.key"));
}

TEST_F (Settings, FirstSaveWritesTheKeysInOrderAsMultiLineJsonWithCrLf)
{
    auto store = open();
    // Nothing has been written yet, so these are the built-in defaults. The second argument asks
    // for one line. The size must appear as 1.0 and not 1, which shows that it is held as a
    // floating-point value.
    EXPECT_EQ (
        juce::JSON::toString (store->toVar(), true),
        R"({"onboardingCompleted": false, "sidebarSide": "right", "theme": "dark", "language": "en", "accessToken": "", "refreshToken": "", "filterStateJson": "", "uiScale": 1.0})");
    EXPECT_FALSE (settingsFile.exists()); // loading never writes

    // A single change writes the whole set of keys, including those still at their defaults.
    store->completeOnboarding();

    // The comparison is by byte: two spaces of indentation, CR LF between lines and no line break
    // after the closing brace. Reordering the keys in the store's output breaks it.
    EXPECT_EQ (fileBytes (settingsFile),
               "{\r\n"
               "  \"onboardingCompleted\": true,\r\n"
               "  \"sidebarSide\": \"right\",\r\n"
               "  \"theme\": \"dark\",\r\n"
               "  \"language\": \"en\",\r\n"
               "  \"accessToken\": \"\",\r\n"
               "  \"refreshToken\": \"\",\r\n"
               "  \"filterStateJson\": \"\",\r\n"
               "  \"uiScale\": 1.0\r\n"
               "}");
    EXPECT_TRUE (open()->onboardingCompleted);
}

TEST_F (Settings, LoadTakesEachKeyWithItsDefaultAndTheValuesOwnConversion)
{
    struct Case
    {
        const char* file;
        const char* expected; // toVar() on one line
    };

    // The second case shows the conversions together: 5 becomes "5", 1.5 becomes "1.5", the string
    // "true" becomes true, and an object becomes its JSON text on one line. A null counts as
    // absent, so the language falls back to "en", and the unknown key "other" is dropped. In the
    // last case the top level is an array, so every key takes its default.
    const Case cases[] = {
        { R"({"theme": "light"})",
          R"({"onboardingCompleted": false, "sidebarSide": "right", "theme": "light", "language": "en", "accessToken": "", "refreshToken": "", "filterStateJson": "", "uiScale": 1.0})" },
        { R"({"theme": 5, "language": null, "onboardingCompleted": "true", "sidebarSide": 1.5, "filterStateJson": {"bpm": [120, 128]}, "other": 1})",
          R"({"onboardingCompleted": true, "sidebarSide": "1.5", "theme": "5", "language": "en", "accessToken": "", "refreshToken": "", "filterStateJson": "{\"bpm\": [120, 128]}", "uiScale": 1.0})" },
        { R"({"onboardingCompleted": 0, "language": "de"})",
          R"({"onboardingCompleted": false, "sidebarSide": "right", "theme": "dark", "language": "de", "accessToken": "", "refreshToken": "", "filterStateJson": "", "uiScale": 1.0})" },
        { R"(["theme", "light"])",
          R"({"onboardingCompleted": false, "sidebarSide": "right", "theme": "dark", "language": "en", "accessToken": "", "refreshToken": "", "filterStateJson": "", "uiScale": 1.0})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        writeSettings (c.file);
        EXPECT_EQ (juce::JSON::toString (open()->toVar(), true), c.expected);
    }
}

TEST_F (Settings, CorruptFileGivesDefaultsAndSurvivesAsACopyOfTheNextSave)
{
    // Anything but an object is no settings file, however well-formed its JSON.
    for (const auto* corrupt : { R"({"onboardingCompleted": true, "theme": "li)",
                                 R"([{"onboardingCompleted": true, "theme": "light"}])",
                                 R"("theme")",
                                 "42",
                                 "null" })
    {
        SCOPED_TRACE (corrupt);
        // Removes the copy kept in the previous round; otherwise a stale one would still be there
        // when this round looks for its own.
        settingsFile.getSiblingFile ("settings.json.corrupt").deleteFile();
        writeSettings (corrupt);

        auto store = open();
        // The first sample is cut off inside a string, after a complete "onboardingCompleted":
        // true. Still expecting false means that nothing is taken from the part that could be
        // read.
        EXPECT_FALSE (store->onboardingCompleted);
        EXPECT_EQ (store->theme, "dark");
        // Loading must leave the damaged file alone. The old content is set aside only when a save
        // is about to replace it.
        EXPECT_EQ (fileBytes (settingsFile), corrupt);

        // The first save after a failed load has two effects, checked below: the old bytes move to
        // the sibling file and a valid settings file takes their place.
        store->saveFilterState ("{}");

        EXPECT_EQ (fileBytes (settingsFile.getSiblingFile ("settings.json.corrupt")), corrupt);
        EXPECT_EQ (open()->filterStateJson, "{}");
    }
}

TEST_F (Settings, AnyUnicodeTextRoundTripsByteForByte)
{
    // The texts are given as explicit bytes, so the result does not depend on how the compiler
    // reads the source file.
    const char* texts[] = {
        "\xF0\x9F\x98\x80 \xF0\x9F\x8E\xB9", // emoji, outside the BMP
        "\xE4\xB8\xAD\xE6\x96\x87 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", // CJK
        "e\xCC\x81 a\xCC\x8A\xCC\x81", // combining marks
        "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xE2\x80\x8F", // right to left
        "\xF0\x90\x8D\x88\xF4\x8F\xBF\xBF\xEF\xBF\xBD", // U+10348, U+10FFFF, U+FFFD
        "bell \x07 tab \t quote \" backslash \\a", // controls and escapes
    };

    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        const auto value = juce::String::fromUTF8 (text);
        {
            auto store = open();
            // Assigning the member writes nothing. The save of the filter state below writes the
            // whole store and so carries the theme with it.
            store->theme = value;
            // The value is inserted without escaping. For the last text, which contains a quote,
            // the result is not valid JSON, and it must still come back unchanged: the store
            // treats the filter state as plain text.
            store->saveFilterState (R"({"query":")" + value + "\"}");
        }

        const auto firstSave = fileBytes (settingsFile);
        auto reloaded = open();
        // Compared as standard strings, so the check is on the UTF-8 bytes and not on a library's
        // notion of equal text.
        EXPECT_EQ (reloaded->theme.toStdString(), std::string (text));
        EXPECT_EQ (reloaded->filterStateJson.toStdString(), std::string (R"({"query":")") + text + "\"}");

        // Loading and saving again must give the same bytes. Escaping a character twice, or in
        // another way the second time, would show up here.
        reloaded->save();
        EXPECT_EQ (fileBytes (settingsFile), firstSave);
    }
}

TEST_F (Settings, DeeplyNestedFileGivesDefaultsAndIsKept)
{
    for (const auto& unit : { juce::String ("["), juce::String ("{\"a\":") })
    {
        SCOPED_TRACE (unit);
        // The text opens 50,000 levels and closes none: about 50,000 characters for the array form
        // and 250,000 for the object form. A reader that recursed once per level without a limit
        // could run out of stack, so the depth has to end in a failed load and not in a crash.
        const auto nested = "{\"theme\": " + juce::String::repeatedString (unit, 50000);
        writeSettings (nested);

        auto store = open();
        EXPECT_EQ (store->theme, "dark");

        store->completeOnboarding();
        // The copy from the first round is not deleted here, so the second round also shows that a
        // newer damaged file replaces an older copy.
        EXPECT_EQ (fileBytes (settingsFile.getSiblingFile ("settings.json.corrupt")), nested);
        EXPECT_TRUE (open()->onboardingCompleted);
    }
}

TEST_F (Settings, FilterStateIsStoredVerbatimAsAString)
{
    // The uneven spacing, the escaped quotes and the accented letter would be likely to change if
    // the store parsed the text and wrote it out again.
    const juce::String state = R"({ "genres":["house","techno"], "bpm" : [120,128], "query":"\"quoted\" é" })";
    open()->saveFilterState (state);

    const auto parsed = juce::JSON::parse (settingsFile.loadFileAsString());
    // The value has to be a JSON string that holds JSON text. Stored as a nested object it would
    // lose its original spacing.
    EXPECT_TRUE (parsed["filterStateJson"].isString());
    EXPECT_EQ (parsed["filterStateJson"].toString(), state);
    EXPECT_EQ (open()->filterStateJson, state);
    EXPECT_EQ (open()->toVar()["filterStateJson"].toString(), state);
}

// The page's theme and size live here alone. Older pages kept them in their
// filter state, where they won over the file's theme: a file from then (no
// "uiScale") takes them over once; later files ignore the stale copy.
TEST_F (Settings, ThePagesLookHasOneHomeAndAnOlderPagesLookIsTakenOver)
{
    struct Case
    {
        const char* file;
        const char* theme;
        double uiScale;
    };

    // The first file has no "uiScale", so "midnight" and 1.5 are taken from the filter state. The
    // second has one, even though it is just 1, so its own theme stays. A page theme that is a
    // number or empty is ignored, and so is a scale of 9 or the string "2". The file's own
    // "uiScale" is checked as well: 4 falls back to 1.0 instead of being cut to a limit, while
    // 0.75 is accepted.
    const Case cases[] = {
        { R"({"theme": "dark", "filterStateJson": "{\"theme\":\"midnight\",\"scale\":1.5,\"volume\":0.3}"})",
          "midnight",
          1.5 },
        { R"({"theme": "dark", "uiScale": 1, "filterStateJson": "{\"theme\":\"midnight\",\"scale\":1.5}"})",
          "dark",
          1.0 },
        { R"({"theme": "light", "filterStateJson": "{\"theme\":7,\"scale\":9}"})", "light", 1.0 },
        { R"({"theme": "light", "filterStateJson": "{\"theme\":\"\",\"scale\":\"2\"}"})", "light", 1.0 },
        { R"({"theme": "light", "filterStateJson": "not a page state"})", "light", 1.0 },
        { R"({"uiScale": 4})", "dark", 1.0 },
        { R"({"uiScale": "2"})", "dark", 1.0 },
        { R"({"uiScale": 0.75, "theme": "midnight"})", "midnight", 0.75 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        writeSettings (c.file);
        const auto store = open();
        EXPECT_EQ (store->theme, c.theme);
        EXPECT_EQ (store->uiScale, c.uiScale);
        EXPECT_EQ (store->toVar()["uiScale"], juce::var (c.uiScale));
    }

    // Taken over, then saved here: the page's own text stays as it was.
    const juce::String pageState = R"({"theme":"midnight","scale":2,"filters":{"search":"x"}})";
    // Turning the page state into JSON quotes and escapes it, so it lands in the file as a string
    // and not as an object.
    writeSettings (R"({"theme": "dark", "filterStateJson": )" + juce::JSON::toString (pageState) + "}");
    // An empty theme or a size of 0.0 means "leave this one as it is". This call changes the theme
    // alone, yet it also writes the taken-over size of 2.0. From then on the file has its own
    // "uiScale", so the "midnight" still in the page's text no longer counts.
    open()->saveDisplaySettings ("light", 0.0);
    auto reopened = open();
    EXPECT_EQ (reopened->theme, "light");
    EXPECT_EQ (reopened->uiScale, 2.0);
    EXPECT_EQ (reopened->filterStateJson, pageState);

    reopened->saveDisplaySettings ({}, 1.25);
    EXPECT_EQ (open()->theme, "light");
    EXPECT_EQ (open()->uiScale, 1.25);
}

TEST_F (Settings, TokensAreProtectedOnDiskAndPlainInMemory)
{
    const juce::String access = "access-7f3c9e21-secret", refresh = "refresh-ü-0b5d44aa-secret";
    // The first save of a token also has to create the key, as the key folder does not exist yet.
    open()->saveTokens (access, refresh);

    // The prefix marks a sealed value and is what tells it from a plain token when the file is
    // loaded.
    EXPECT_TRUE (storedText (settingsFile, "accessToken").startsWith ("zp1:"));
    EXPECT_TRUE (storedText (settingsFile, "refreshToken").startsWith ("zp1:"));
    // The whole home folder is searched, so a token in the log or in a leftover temporary file
    // fails the test as well.
    EXPECT_EQ (filesContaining (access), juce::StringArray());
    EXPECT_EQ (filesContaining (refresh), juce::StringArray());
    // Looks for the middle of the token alone, which also catches a log line that prints a
    // shortened token.
    EXPECT_EQ (filesContaining ("7f3c9e21"), juce::StringArray());

    // A new instance (the next start) with the same key file opens them.
    const auto reopened = SettingsStore (settingsFile, protectionWithKeyFile (keyFile));
    EXPECT_EQ (reopened.accessToken, access);
    EXPECT_EQ (reopened.refreshToken, refresh);
    // The token is sealed in the file only; the store's own output hands it out in plain form.
    EXPECT_EQ (reopened.toVar()["accessToken"].toString(), access);

    // Signing out stores two empty tokens.
    open()->saveTokens ({}, {});
    // An empty token is stored as an empty string without the prefix, so a signed-out file holds
    // no sealed value.
    EXPECT_EQ (storedText (settingsFile, "accessToken"), "");
    EXPECT_EQ (storedText (settingsFile, "refreshToken"), "");
    EXPECT_EQ (open()->accessToken, "");
}

TEST_F (Settings, PlainTokenFromAnOlderFileLoadsAndIsProtectedAtTheNextSave)
{
    // These tokens lack the prefix, so they are taken as they stand instead of being opened with a
    // key.
    writeSettings (R"({"accessToken": "legacy-plain-token", "refreshToken": "legacy-refresh", "theme": "light"})");

    auto store = open();
    EXPECT_EQ (store->accessToken, "legacy-plain-token");
    EXPECT_EQ (store->toVar()["refreshToken"].toString(), "legacy-refresh");

    // This change has nothing to do with tokens, but the save writes the whole file and therefore
    // seals both of them.
    store->completeOnboarding();

    // The old file held the tokens in plain form, so this also fails if the save leaves a backup
    // or temporary copy of it behind.
    EXPECT_EQ (filesContaining ("legacy-plain-token"), juce::StringArray());
    EXPECT_EQ (filesContaining ("legacy-refresh"), juce::StringArray());
    EXPECT_EQ (open()->accessToken, "legacy-plain-token");
    EXPECT_EQ (open()->theme, "light");
}

TEST_F (Settings, TokenThatNoKeyOpensLoadsEmptyButIsNotDestroyedByOtherSaves)
{
    // Gives a genuinely sealed value and a key on disk, from which the cases below are derived.
    open()->saveTokens ("token-of-another-account", "refresh-of-another-account");
    const auto storedAccess = storedText (settingsFile, "accessToken");

    auto tampered = storedAccess;
    // Replaces the character at index 10, the seventh after the four-character prefix. An 'A'
    // becomes 'B' and anything else becomes 'A', so the text is sure to differ while its length
    // stays the same.
    tampered = tampered.substring (0, 10) + (tampered[10] == 'A' ? "B" : "A") + tampered.substring (11);

    struct Case
    {
        const char* name;
        juce::String access;
        std::shared_ptr<alc::TokenProtection> protection;
    };

    // The first case has an intact value but a key path that did not exist when the value was
    // sealed. The others use the right key and a value that is altered, not decodable, or too
    // short: in Base64, four characters carry just three bytes.
    const Case cases[] = {
        { "other user's key", storedAccess, protectionWithKeyFile (folder.getChildFile ("other/token.key")) },
        { "tampered", tampered, protection },
        { "not base64", "zp1:%%%", protection },
        { "too short", "zp1:AAAA", protection },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeSettings (R"({"accessToken": ")" + c.access + R"(", "language": "fr"})");

        SettingsStore store (settingsFile, c.protection);
        EXPECT_EQ (store.accessToken, "");
        EXPECT_EQ (store.toVar()["accessToken"].toString(), "");
        // One unreadable token must not make the rest of the file count as damaged.
        EXPECT_EQ (store.language, "fr");

        // An unrelated change keeps the unopened value for a later start that
        // has the key; new tokens replace it.
        store.completeOnboarding();
        EXPECT_EQ (storedText (settingsFile, "accessToken"), c.access);
        // The token in memory was empty already, so comparing old and new values would not reveal
        // a change. The call itself has to drop the unopened value; otherwise signing out would
        // leave it in the file.
        store.saveTokens ({}, {});
        EXPECT_EQ (storedText (settingsFile, "accessToken"), "");
    }
}

TEST_F (Settings, FailedWriteKeepsTheValuesInMemoryAndTheOldFile)
{
    // A file where the settings folder should be.
    const auto blocked = folder.getChildFile ("blocked/settings.json");
    // An ordinary file with the folder's name makes creating the folder fail, even for a user whom
    // permission bits would not stop.
    ASSERT_TRUE (blocked.getParentDirectory().replaceWithText ("in the way"));

    SettingsStore store (blocked, protection);
    store.completeOnboarding();
    store.saveTokens ("unsaved-token-1234", {});
    // A failed write neither throws nor undoes the change, so the running session goes on with the
    // new values.
    EXPECT_TRUE (store.onboardingCompleted);
    EXPECT_EQ (store.accessToken, "unsaved-token-1234");
    EXPECT_EQ (fileBytes (blocked.getParentDirectory()), "in the way");
    // The value that could not be saved must not turn up elsewhere either, for example in a log
    // line about the failure.
    EXPECT_EQ (filesContaining ("unsaved-token-1234"), juce::StringArray());
}

TEST_F (Settings, TokenIsNotWrittenWhenNoKeyCanBeKept)
{
    // The key's folder cannot be created.
    ASSERT_TRUE (keyFile.getParentDirectory().replaceWithText ("in the way"));

    auto store = open();
    // The settings folder is usable here and only the key is blocked. The token is then stored
    // empty instead of in plain form, so it lasts for this session only.
    store->saveTokens ("token-without-key-5678", "refresh-without-key");
    EXPECT_EQ (store->accessToken, "token-without-key-5678");
    EXPECT_EQ (storedText (settingsFile, "accessToken"), "");
    EXPECT_EQ (storedText (settingsFile, "refreshToken"), "");
    // Both tokens contain this text, so one search covers the two.
    EXPECT_EQ (filesContaining ("without-key"), juce::StringArray());
}

//==============================================================================
class TokenKeys : public Settings
{
};

#if ! defined(_WIN32)
TEST_F (TokenKeys, KeyFileIsPrivateAndOpensTokensInLaterInstances)
{
    // No key file exists at this point, so this first call has to create it.
    const auto sealed = protection->protect ("tøken with ünicode");
    ASSERT_TRUE (sealed.has_value());
    EXPECT_TRUE (alc::TokenProtection::isProtected (*sealed));
    EXPECT_NE (protection->protect ("tøken with ünicode"), sealed); // fresh nonce every time
    // The two plain cases pass straight through: empty text is not sealed, and text without the
    // prefix is returned unchanged. Older files with plain tokens load because of the second rule.
    EXPECT_EQ (protection->protect (""), juce::String());
    EXPECT_EQ (protection->unprotect ("plain"), juce::String ("plain"));

    // The keyword is needed because stat is also the name of a function, which hides the type.
    struct stat info
    {
    };
    ASSERT_EQ (stat (keyFile.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // and nothing for anybody else.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    // The file is exactly the 32 bytes of the key, with no header or line break.
    EXPECT_EQ (info.st_size, 32);

    // Widened permissions are narrowed again by the next reader.
    ASSERT_EQ (chmod (keyFile.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (protectionWithKeyFile (keyFile)->unprotect (*sealed), juce::String ("tøken with ünicode"));
    ASSERT_EQ (stat (keyFile.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}
#endif

TEST_F (TokenKeys, InstancesCreatingTheKeyAtOnceAllUseTheSameOne)
{
    constexpr int instances = 16;
    // Sized in advance, so each thread writes to its own element and no lock is needed. The
    // elements are read only after the threads have been joined.
    std::vector<std::optional<juce::String>> sealed (instances);
    std::vector<std::thread> threads;
    std::atomic<int> waiting { instances };

    for (int i = 0; i < instances; ++i)
        threads.emplace_back (
            [&, i]
            {
                auto own = protectionWithKeyFile (keyFile);
                // Start together so that several find no key and create one.
                --waiting;
                // The counter starts at 16 and each thread lowers it once its protection is built.
                // The last one brings it to 0 and releases them all, which makes the calls below
                // overlap as far as the scheduler allows.
                while (waiting.load() > 0)
                    std::this_thread::yield();
                sealed[(size_t) i] = own->protect ("shared-token");
            });

    for (auto& t : threads)
        t.join();

    // The reader uses the key that ended up in the file. A thread that had sealed with a key of
    // its own, later overwritten, would fail to open here.
    const auto reader = protectionWithKeyFile (keyFile);

    for (const auto& s : sealed)
    {
        ASSERT_TRUE (s.has_value());
        EXPECT_EQ (reader->unprotect (*s), juce::String ("shared-token"));
    }

    // The key must be the only visible entry, so no temporary from a thread that lost the race may
    // remain. Hidden entries are not counted.
    EXPECT_EQ (keyFile.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                   | juce::File::ignoreHiddenFiles),
               1);
}

#if ! defined(_WIN32)
TEST_F (TokenKeys, DamagedKeyFileIsReplacedAndALinkedOneRefused)
{
    ASSERT_TRUE (keyFile.getParentDirectory().createDirectory());
    // Five bytes cannot be a key of 32, so the file counts as damaged and the next call that needs
    // a key replaces it.
    ASSERT_TRUE (keyFile.replaceWithText ("short"));
    const auto sealed = protection->protect ("after-repair");
    ASSERT_TRUE (sealed.has_value());
    EXPECT_EQ (keyFile.getSize(), 32);
    EXPECT_EQ (protectionWithKeyFile (keyFile)->unprotect (*sealed), juce::String ("after-repair"));

    // A symbolic link could hand the key to, or take it from, somewhere else.
    const auto elsewhere = folder.getChildFile ("elsewhere.key");
    // The target has the right length for a key, so a refusal below is due to the link and not to
    // damaged content.
    ASSERT_TRUE (elsewhere.replaceWithData ("0123456789abcdef0123456789abcdef", 32));
    const auto linked = folder.getChildFile ("linked/token.key");
    ASSERT_TRUE (linked.getParentDirectory().createDirectory());
    ASSERT_EQ (symlink (elsewhere.getFullPathName().toRawUTF8(), linked.getFullPathName().toRawUTF8()), 0);

    EXPECT_FALSE (protectionWithKeyFile (linked)->protect ("via-link").has_value());
    // An unchanged target shows that no new key was written through the link.
    EXPECT_EQ (fileBytes (elsewhere), "0123456789abcdef0123456789abcdef");
}
#endif

#if ! defined(_WIN32)
TEST_F (TokenKeys, UnreachableSecretServiceFallsBackToTheKeyFile)
{
    // The address names a socket path inside the test's own folder that nobody has created, so the
    // connection fails.
    setenv (
        "DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder.getChildFile ("no-bus").getFullPathName()).toRawUTF8(), 1);

    std::vector<std::unique_ptr<alc::TokenKeyStore>> stores;
    // The order matters: the service comes first and the key file is the store to fall back on.
    stores.push_back (alc::makeSecretServiceStore (1000));
    stores.push_back (alc::makeKeyFileStore (keyFile));
    alc::TokenProtection withService (std::move (stores));

    const auto sealed = withService.protect ("fallback-token");
    // Cleared before the assertions, because a failing one leaves the test at once and the address
    // would then stay set for later tests.
    unsetenv ("DBUS_SESSION_BUS_ADDRESS");

    ASSERT_TRUE (sealed.has_value());
    EXPECT_TRUE (keyFile.existsAsFile());
    // This protection knows the key file only, so opening the token proves that the key was kept
    // there.
    EXPECT_EQ (protectionWithKeyFile (keyFile)->unprotect (*sealed), juce::String ("fallback-token"));
}
#endif

#if defined(_WIN32)
// Wine's data protection seals with no secret of the user's: these check the
// calls, the file and the round trip, not the secrecy.
TEST_F (TokenKeys, SealedKeyFileOpensTokensInLaterInstancesAndHoldsNoPlainKey)
{
    const auto sealed = protection->protect ("tøken with ünicode");
    ASSERT_TRUE (sealed.has_value());
    EXPECT_TRUE (alc::TokenProtection::isProtected (*sealed));
    EXPECT_EQ (protection->protect (""), juce::String());
    EXPECT_EQ (protection->unprotect ("plain"), juce::String ("plain"));

    juce::MemoryBlock stored;
    ASSERT_TRUE (keyFile.loadFileAsData (stored));
    const auto* bytes = static_cast<const unsigned char*> (stored.getData());
    // Two pointers in braces build the byte vector from that range. Opening the file's content
    // directly shows what it holds without relying on the key store.
    const auto key = alc::unsealForCurrentUser ({ bytes, bytes + stored.getSize() });
    ASSERT_TRUE (key.has_value()) << "the key file holds a blob sealed for this user";
    EXPECT_EQ (key->size(), 32u);
    // A file of exactly 32 bytes would suggest the bare key; the sealed blob has a different size.
    EXPECT_NE (stored.getSize(), 32u) << "the key is not stored as it is";

    EXPECT_EQ (protectionWithKeyFile (keyFile)->unprotect (*sealed), juce::String ("tøken with ünicode"));
    // Hidden entries count here too, so the key must be the only entry of the folder.
    EXPECT_EQ (keyFile.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "no temporary file is left beside the key";
}

TEST_F (TokenKeys, DamagedSealedKeyFileIsReplaced)
{
    ASSERT_TRUE (keyFile.getParentDirectory().createDirectory());
    // Content that cannot be unsealed is handled like a damaged key: a new one is made and must
    // then work for a later instance as well.
    ASSERT_TRUE (keyFile.replaceWithText ("not a sealed blob"));
    const auto sealed = protection->protect ("after-repair");
    ASSERT_TRUE (sealed.has_value());
    EXPECT_EQ (protectionWithKeyFile (keyFile)->unprotect (*sealed), juce::String ("after-repair"));
}

TEST (DataProtection, SealsAndOpensForTheCurrentUserAndRefusesWhatIsNoSealedBlob)
{
    // Contains a zero byte and values above 127, so code that handled the data as text would
    // damage it.
    const std::vector<unsigned char> plain { 0, 1, 2, 250, 251, 252 };
    const auto sealed = alc::sealForCurrentUser (plain);
    ASSERT_TRUE (sealed.has_value());
    EXPECT_EQ (alc::unsealForCurrentUser (*sealed), plain);

    // Empty input and 64 bytes that were never sealed must both come back as no value.
    const std::vector<unsigned char> nothing, garbage (64, 0x5a);
    for (const auto& blob : { nothing, garbage })
        EXPECT_FALSE (alc::unsealForCurrentUser (blob).has_value());
}

TEST (DataProtection, RefusesASealedBlobChangedByOneBit)
{
    const auto sealed = alc::sealForCurrentUser ({ 0, 1, 2, 250, 251, 252 });
    ASSERT_TRUE (sealed.has_value());
    auto tampered = *sealed;
    // The exclusive or with 0x40 flips one bit of the middle byte and keeps the length, so the
    // refusal has to come from checking the content.
    tampered[tampered.size() / 2] ^= 0x40;
    EXPECT_FALSE (alc::unsealForCurrentUser (tampered).has_value());
}
#endif
