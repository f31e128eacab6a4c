/*
 * Builds small libraries of folders and files on disk and checks what the provider makes of them.
 * A Folder creates the tree, scan() or a provider reads it, and the catalogue is compared as
 * structures or as its complete JSON text. The provider reads the disk on first use and then keeps
 * its catalogue, so a test must finish its tree before asking, and needs a new provider to see
 * later changes. The last tests load single files through the same provider and check which paths
 * are served, with which bytes and type. Tests that rely on links, pipes or permission bits are
 * built only outside Windows.
 */
#include "library/LocalContentProvider.h"

#include "json/JsonReader.h"

#include "support/TemporaryHome.h"
#include "support/WithoutPermissionOverride.h"

#include <gmock/gmock.h>

#if ! defined(_WIN32)
#include <sys/stat.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
// The char8_t pointer makes the path constructor read the text as UTF-8 on each system. From plain
// char, Windows would apply its own code page and spoil names such as "Äther Klang".
fs::path utf8Path (const std::string& utf8) { return fs::path (reinterpret_cast<const char8_t*> (utf8.c_str())); }

// The way back from utf8Path(): copies the UTF-8 bytes unchanged into an ordinary string, as the
// provider's paths are compared in that form.
std::string utf8Text (const fs::path& path)
{
    const auto text = path.u8string();
    return { reinterpret_cast<const char*> (text.data()), text.size() };
}

// A folder of its own below the test HOME, filled by relative paths ("/" in a
// path makes the folders on the way; paths are given back in the system's
// form).
class Folder
{
public:
    Folder (const char* purpose)
    {
        // Shared by all folders of the process, so two folders with the same purpose get different
        // names, such as "library-1" and "library-2".
        static std::atomic<int> counter { 0 };
        root = utf8Path (testing_support::temporaryHome()) / (std::string (purpose) + "-" + std::to_string (++counter));
        fs::create_directories (root);
    }

    ~Folder()
    {
        // Folders a test made unreadable must be opened again to be removed.
        std::error_code ignored;
        // The root comes first, because the walk below cannot list it while it is closed.
        fs::permissions (root, fs::perms::owner_all, fs::perm_options::add, ignored);
        // The iterator enters a folder only when it is incremented, so opening the folder in the
        // loop body comes just in time for the walk to go inside. Links are left out, since
        // changing permissions through them would alter their targets, which may belong to another
        // folder.
        for (fs::recursive_directory_iterator it (root, ignored), end; it != end; it.increment (ignored))
            if (it->is_directory (ignored) && ! it->is_symlink (ignored))
                fs::permissions (it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        // Removes links themselves and not what they point to. Errors go into the code instead of
        // being thrown out of the destructor.
        fs::remove_all (root, ignored);
    }

    // Only builds the text, so the entry need not exist; tests use this for missing files too.
    // Without an argument it gives the root itself, with no separator at the end.
    std::string path (const std::string& relative = {}) const
    {
        return relative.empty() ? utf8Text (root) : utf8Text ((root / utf8Path (relative)).make_preferred());
    }

    // An existing file is overwritten. The stream is a temporary that closes at the end of its
    // statement, so the content is on disk before the next step.
    void file (const std::string& relative, std::string_view content = {}) const
    {
        const auto full = root / utf8Path (relative);
        fs::create_directories (full.parent_path());
        std::ofstream (full, std::ios::binary) << content;
    }

    void folder (const std::string& relative) const { fs::create_directories (root / utf8Path (relative)); }

    // The target need not exist, which allows dangling links and links to themselves. Callers pass
    // absolute targets; a relative one would be resolved from the folder that holds the link.
    void link (const std::string& relative, const std::string& target) const
    {
        const auto full = root / utf8Path (relative);
        fs::create_directories (full.parent_path());
        fs::create_symlink (utf8Path (target), full);
    }

    // Public for tests that need the raw path: to append names that are not UTF-8, or to take the
    // folder's own name.
    fs::path root;
};

std::vector<std::string> packIds (const alc::LibraryCatalogue& catalogue)
{
    std::vector<std::string> ids;
    for (const auto& pack : catalogue.packs)
        ids.push_back (pack.id);
    return ids;
}

std::vector<std::string> elementNames (const alc::LibraryPack& pack)
{
    std::vector<std::string> names;
    for (const auto& element : pack.elements)
        names.push_back (element.name);
    return names;
}

// The result refers into the catalogue, so a caller passing a temporary must copy it in the same
// statement, as "const auto found = onlyPack (scan (library))" does. With no pack the expectation
// fails, and the static empty pack lets the test go on without reading past the end.
const alc::LibraryPack& onlyPack (const alc::LibraryCatalogue& catalogue)
{
    static const alc::LibraryPack none;
    EXPECT_EQ (catalogue.packs.size(), 1u);
    return catalogue.packs.empty() ? none : catalogue.packs.front();
}

// Uses a new provider for each call and so reads the disk afresh. The catalogue is returned by
// value because the provider is gone when the call ends.
alc::LibraryCatalogue scan (const Folder& library) { return alc::LocalContentProvider (library.path()).getLibrary(); }

// A path as a JSON string: in quotes, its backslashes (Windows' separators)
// escaped.
std::string jsonString (const std::string& path)
{
    // Quotes, control characters and non-ASCII letters are not escaped here, so this suits only
    // paths without them.
    std::string text = "\"";
    for (const auto c : path)
        text += c == '\\' ? std::string ("\\\\") : std::string (1, c);
    return text + "\"";
}

// Joins the parts with the CR LF line breaks that the catalogue text is expected to have: "{" and
// "}" become "{\r\n}". No break precedes the first part or follows the last.
std::string lines (std::initializer_list<std::string> parts)
{
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : "\r\n") + part;
    return text;
}

// Reads as name NightDrive, key Am, tempo 124 and version 1.0. Its subfolders repeat the whole
// name before "_alc", "_Render" and "_Cover".
constexpr const char* pack = "NightDrive_Am_124_1_0";

std::string inPack (const std::string& relative) { return std::string (pack) + "/" + relative; }
} // namespace

TEST (LibraryCatalogue, MissingRootGivesItsPathAndNoPacks)
{
    // The temporary Folder is removed at the end of this statement, so the parent of the path is
    // missing as well once the provider looks.
    const auto missing = Folder ("library").path ("does-not-exist");
    alc::LocalContentProvider provider (missing);

    EXPECT_EQ (provider.getCatalogueJson(),
               lines ({ "{", "  \"rootPath\": " + jsonString (missing) + ",", "  \"packs\": []", "}" }));
    EXPECT_EQ (provider.getLibrary().rootPath, missing);
    EXPECT_THAT (provider.getLibrary().packs, IsEmpty());
}

TEST (LibraryCatalogue, JsonHasEveryKeyInOrderWithNullsAndRendersByTempo)
{
    Folder library ("library");
    // The value of a marker is in its file name, not its content: the part after the prefix, with
    // underscores turned into spaces, gives "Night Owl".
    library.file (inPack ("_Author_Night_Owl.txt"));
    library.file (inPack ("_Checked_by_Day_Bird.txt"));
    library.file (inPack ("_Genre_Deep.txt"));
    library.file (inPack ("NightDrive_Am_124_1_0_Cover/cover.jpg"));
    library.file (inPack ("NightDrive_Am_124_1_0_alc/Kick_One/Kick_One.alc"));
    library.folder (inPack ("NightDrive_Am_124_1_0_alc/Kick_One/Samples"));
    library.file (inPack ("NightDrive_Am_124_1_0_alc/Kick_One.alc")); // gives way to its project folder
    // Split at the underscores, this name yields category Synth, subcategory Warm and device
    // Wavetable. Kick_One yields none of them.
    library.file (inPack ("NightDrive_Am_124_1_0_alc/Pad_Synth_Warm_Wavetable.alc"));
    // Renders are ordered by tempo as a number: 90 comes before 120, although "120" sorts first as
    // text.
    library.file (inPack ("NightDrive_Am_124_1_0_Render/Kick_One_120.ogg"));
    library.file (inPack ("NightDrive_Am_124_1_0_Render/Kick_One_90.ogg"));
    library.file (inPack ("NightDrive_Am_124_1_0_Render/NightDrive_Am_124_1_0_120.ogg")); // the pack's own
    library.file (inPack ("NightDrive_Am_124_1_0_Render/Kick_One.ogg")); // no tempo
    // A pack without a key and without any content. It must still be listed, with null for the
    // key, empty strings for the texts and an empty element list.
    library.folder ("Ambient_100_1_2");

    const auto at = [&] (const std::string& relative) { return jsonString (library.path (relative)); };
    // The whole text is compared, so key order, indentation and line breaks count as well. A
    // missing key is null, whereas a missing tempo of an element is 0.
    const auto expected = lines ({
        "{",
        "  \"rootPath\": " + jsonString (library.path()) + ",",
        "  \"packs\": [",
        "    {",
        "      \"id\": \"Ambient_100_1_2\",",
        "      \"name\": \"Ambient\",",
        "      \"key\": null,",
        "      \"bpm\": 100,",
        "      \"version\": \"1.2\",",
        "      \"author\": \"\",",
        "      \"checkedBy\": \"\",",
        "      \"genre\": \"\",",
        "      \"coverPath\": \"\",",
        "      \"elements\": []",
        "    },",
        "    {",
        "      \"id\": \"NightDrive_Am_124_1_0\",",
        "      \"name\": \"NightDrive\",",
        "      \"key\": \"Am\",",
        "      \"bpm\": 124,",
        "      \"version\": \"1.0\",",
        "      \"author\": \"Night Owl\",",
        "      \"checkedBy\": \"Day Bird\",",
        "      \"genre\": \"Deep\",",
        "      \"coverPath\": " + at (inPack ("NightDrive_Am_124_1_0_Cover/cover.jpg")) + ",",
        "      \"elements\": [",
        "        {",
        "          \"name\": \"Kick_One\",",
        "          \"category\": \"\",",
        "          \"subcategory\": \"\",",
        "          \"key\": null,",
        "          \"bpm\": 0,",
        "          \"device\": \"\",",
        "          \"hasProjectFolder\": true,",
        "          \"alcPath\": " + at (inPack ("NightDrive_Am_124_1_0_alc/Kick_One/Kick_One.alc")) + ",",
        "          \"renders\": {",
        "            \"90\": " + at (inPack ("NightDrive_Am_124_1_0_Render/Kick_One_90.ogg")) + ",",
        "            \"120\": " + at (inPack ("NightDrive_Am_124_1_0_Render/Kick_One_120.ogg")),
        "          }",
        "        },",
        "        {",
        "          \"name\": \"Pad_Synth_Warm_Wavetable\",",
        "          \"category\": \"Synth\",",
        "          \"subcategory\": \"Warm\",",
        "          \"key\": null,",
        "          \"bpm\": 0,",
        "          \"device\": \"Wavetable\",",
        "          \"hasProjectFolder\": false,",
        "          \"alcPath\": " + at (inPack ("NightDrive_Am_124_1_0_alc/Pad_Synth_Warm_Wavetable.alc")) + ",",
        "          \"renders\": {", // juce::JSON opens a line even in an empty object
        "          }",
        "        }",
        "      ]",
        "    }",
        "  ]",
        "}",
    });

    EXPECT_EQ (alc::LocalContentProvider (library.path()).getCatalogueJson(), expected);
}

TEST (LibraryCatalogue, OnlyFoldersNamedByThePackRuleArePacks)
{
    Folder library ("library");
    // The first name is valid because the key is optional. Of the others only
    // "Night__Drive_Am_124_1_0" passes: tempo 0 and "x" are refused, "Night_1_0" has too few
    // pieces, names with a leading dot are skipped, and 99999999999 does not fit a 32-bit int.
    for (const auto* folder : { "NightDrive_124_1_0",
                                "NightDrive_Am_0_1_0",
                                "NightDrive_Am_x_1_0",
                                "Night_1_0",
                                ".cache",
                                ".Hidden_Am_124_1_0",
                                "Night__Drive_Am_124_1_0",
                                "Tempo_99999999999_1_0" })
        library.folder (folder);
    library.file ("Loose_Am_124_1_0"); // a file, not a folder

    const auto catalogue = scan (library);
    EXPECT_EQ (catalogue.rootPath, library.path());
    // The order follows the pack names, not the folder names: "Night" comes before "NightDrive",
    // although "D" (0x44) sorts before "_" (0x5f) in the folder names.
    ASSERT_THAT (packIds (catalogue), ElementsAre ("Night__Drive_Am_124_1_0", "NightDrive_124_1_0"));
    // The doubled underscore ends the name at "Night", and key and tempo are still found behind
    // it.
    EXPECT_EQ (catalogue.packs[0].name, "Night");
    EXPECT_EQ (catalogue.packs[0].key, "Am");
    EXPECT_EQ (catalogue.packs[1].key, std::nullopt);
    EXPECT_EQ (catalogue.packs[1].version, "1.0");
}

TEST (LibraryCatalogue, PacksAndElementsSortByteWiseWithSpacesAndNonAsciiNamesIntact)
{
    Folder library ("library");
    // Created out of order on purpose. By bytes, "Z" (0x5a) comes before "a" (0x61), and "Ä" comes
    // last because its UTF-8 form starts with 0xc3.
    for (const auto* folder : { "Zeta_100_1_0", "Äther Klang_100_1_0", "alpha beta_100_1_0" })
        library.folder (folder);
#if ! defined(_WIN32) // a second name differing only in case, which Windows' file systems take for the first
    library.folder ("zeta_100_1_0");
    const std::vector<std::string> packsInOrder {
        "Zeta_100_1_0", "alpha beta_100_1_0", "zeta_100_1_0", "Äther Klang_100_1_0"
    };
#else
    const std::vector<std::string> packsInOrder { "Zeta_100_1_0", "alpha beta_100_1_0", "Äther Klang_100_1_0" };
#endif
    const std::string clips = "Zeta_100_1_0/Zeta_100_1_0_alc/";
    for (const auto* clip : { "bass loop.alc", "Bass_Tief_Ünter_120.alc", "Ölfass_Perc_Loop.alc", "Bass_Sub.alc" })
        library.file (clips + clip);
    // Only the last piece is the render's tempo, here 95. The 120 before it belongs to the clip's
    // own name and must stay there for the two to match.
    library.file ("Zeta_100_1_0/Zeta_100_1_0_Render/Bass_Tief_Ünter_120_95.ogg");

    alc::LocalContentProvider provider (library.path());
    const auto& catalogue = provider.getLibrary();
    ASSERT_EQ (packIds (catalogue), packsInOrder);
    EXPECT_EQ (catalogue.packs[1].name, "alpha beta");
    EXPECT_EQ (catalogue.packs.back().name, "Äther Klang");

    const auto& zeta = catalogue.packs[0];
    ASSERT_THAT (elementNames (zeta), ElementsAre ("Bass_Sub", "Bass_Tief_Ünter_120", "bass loop", "Ölfass_Perc_Loop"));
    // Two pieces are joined by a space, and the 120 at the end is not part of the subcategory.
    EXPECT_EQ (zeta.elements[1].subcategory, "Tief Ünter");
    EXPECT_EQ (zeta.elements[1].renders.at (95),
               library.path ("Zeta_100_1_0/Zeta_100_1_0_Render/Bass_Tief_Ünter_120_95.ogg"));
    EXPECT_EQ (zeta.elements[3].category, "Perc");
    EXPECT_EQ (zeta.elements[3].subcategory, "Loop");

    // The JSON escapes what is not ASCII; read back, it names the same files.
    const auto parsed = juce::JSON::parse (juce::String (provider.getCatalogueJson()));
    const auto element = parsed["packs"][0]["elements"][1];
    EXPECT_EQ (element["alcPath"].toString().toStdString(), zeta.elements[1].alcPath);
    // The number of packs differs between systems, so the last index is derived from the expected
    // list.
    EXPECT_EQ (parsed["packs"][(int) packsInOrder.size() - 1]["name"].toString().toStdString(), "Äther Klang");
}

// File names may hold control characters; the page reads the catalogue as
// strict JSON.
TEST (LibraryCatalogue, ControlCharactersInNamesStayStrictJson)
{
    Folder library ("library");
    // The name holds a bell, the character 0x01 and a tab, none of which may stand unescaped
    // inside a JSON string.
    const std::string clip = "Bell_100_1_0/Bell_100_1_0_alc/Ring\a\x01\t_Loop.alc";
    library.file (clip);

    alc::LocalContentProvider provider (library.path());
    const auto json = provider.getCatalogueJson();
    // Read with the strict parser instead of juce::JSON, so an unescaped control character would
    // leave the result empty and fail the assertion below.
    const auto parsed = alc::json::parse (juce::String::fromUTF8 (json.c_str(), (int) json.size()));
    ASSERT_TRUE (parsed.has_value()) << json;
    EXPECT_EQ ((*parsed)["packs"][0]["elements"][0]["alcPath"].toString().toStdString(), library.path (clip));
}

// A name that is not UTF-8 could neither be written into the JSON nor be
// named by it again, so such entries are passed over.
TEST (LibraryCatalogue, NamesThatAreNotUtf8ArePassedOver)
{
    Folder library ("library");
    const std::string clips = inPack (std::string (pack) + "_alc/");
    library.file (clips + "Good.alc");
    // Cut short, overlong forms and surrogates: none of them is UTF-8.
    for (const auto* bad :
         { "\xff", "\xc3", "\xe0\x80\x80", "\xc0\xaf", "\xed\xa0\x80", "\xed\xb3\x80", "\xf4\x90\x80\x80" })
    {
        // The raw bytes go straight into the path, since utf8Path() expects valid UTF-8. The clip
        // folder already exists thanks to Good.alc; an output stream would not create it.
        std::ofstream (library.root / fs::path (clips) / fs::path ("Bad" + std::string (bad) + ".alc")).flush();
        // Apart from the bad bytes, this folder and the next are named like packs. That gives each
        // sequence a try as a clip, in the middle of a pack name and at its end.
        fs::create_directories (library.root / fs::path ("Bad" + std::string (bad) + "_100_1_0"));
        fs::create_directories (library.root / fs::path (std::string (pack) + bad));
    }

    alc::LocalContentProvider provider (library.path());
    const auto& found = onlyPack (provider.getLibrary());
    EXPECT_EQ (found.id, pack);
    EXPECT_THAT (elementNames (found), ElementsAre ("Good"));
}

TEST (LibraryCatalogue, MarkersAndCover)
{
    // An empty string among the expected values means that nothing may be found for that field.
    struct Case
    {
        std::vector<std::string> files; // in the pack folder
        std::string author, checkedBy, genre, cover;
    };

    const std::string coverFolder = std::string (pack) + "_Cover/";
    // Markers need the exact ending ".txt", so "_Genre_House.TXT" is ignored, while the cover
    // accepts ".PNG" in capitals. A GIF is no cover, so "b.PNG" is taken although "a.gif" sorts
    // first. A file named just ".png" counts and sorts before "z.jpg".
    const Case cases[] = {
        { { "_Author_Night_Owl.txt", "_Checked_Owl.txt" }, "Night Owl", "Owl", "", "" },
        { { "_Notes_x.txt", "Author.txt", "_Author_x.md", "_Genre_House.TXT" }, "", "", "", "" },
        { { "_Genre_House.txt", "_Genre_Techno.txt" }, "", "", "Techno", "" }, // the last name wins
        { { "_Checked_by_.txt" }, "", "", "", "" },
        { { coverFolder + "cover.gif" }, "", "", "", "" },
        { { coverFolder + "b.PNG", coverFolder + "a.gif", coverFolder + "c.jpeg" }, "", "", "", "b.PNG" },
        { { coverFolder + ".png", coverFolder + "z.jpg" }, "", "", "", ".png" },
    };

    for (const auto& c : cases)
    {
        // A new folder for each case, so no marker or cover is left over from the one before.
        Folder library ("library");
        library.folder (pack);
        for (const auto& file : c.files)
            library.file (inPack (file));
        library.folder (inPack ("_Author_Folder.txt")); // a folder is no marker
        library.folder (inPack (coverFolder + "folder.png"));

        const auto found = onlyPack (scan (library));
        const auto context = testing::PrintToString (c.files);
        EXPECT_EQ (found.author, c.author) << context;
        EXPECT_EQ (found.checkedBy, c.checkedBy) << context;
        EXPECT_EQ (found.genre, c.genre) << context;
        // No cover has to give an empty string, not the path of the cover folder.
        EXPECT_EQ (found.coverPath, c.cover.empty() ? "" : library.path (inPack (coverFolder + c.cover))) << context;
    }
}

TEST (LibraryCatalogue, ElementsFromTheirOwnFoldersAndLooseClips)
{
    Folder library ("library");
    const std::string clips = inPack (std::string (pack) + "_alc/");
    // The clip exists both in a folder of its own and loose beside it. Only one element may
    // result, and it must point to the clip in the folder.
    library.file (clips + "Kick_One/Kick_One.alc");
    library.folder (clips + "Kick_One/Samples");
    library.file (clips + "Kick_One.alc");
    library.file (clips + "Snare/b_Snare.alc"); // the first clip by name
    library.file (clips + "Snare/a_Snare.alc");
    library.file (clips + "Snare/Samples"); // a file, not a Samples folder
    library.file (clips + "Empty/readme.txt");
    // A clip with nothing before its ending has no name to show and yields no element.
    library.file (clips + "Nameless/.alc");
    library.file (clips + ".hidden/Hidden.alc");
    library.folder (clips + "Folder.alc"); // a folder, not a clip
    // Two folders with a clip of the same name yield two elements; equal names are not merged.
    library.file (clips + "Twice/Same.alc");
    library.file (clips + "Twin/Same.alc");
    library.file (clips + "Loose_Bass_Fm_95_Operator.alc");
    // The ending is matched with its case, so this file is missing from the expected names.
    library.file (clips + "Loose.ALC");

    const auto found = onlyPack (scan (library));
    // Elements are named after the clip, not its folder: Snare gives "a_Snare". That name comes
    // last because lower-case letters sort after capitals.
    ASSERT_THAT (elementNames (found),
                 ElementsAre ("Kick_One", "Loose_Bass_Fm_95_Operator", "Same", "Same", "a_Snare"));

    // The Samples folder beside the clip makes this true. In Snare, where Samples is a plain file,
    // the flag stays false.
    EXPECT_TRUE (found.elements[0].hasProjectFolder);
    EXPECT_EQ (found.elements[0].alcPath, library.path (clips + "Kick_One/Kick_One.alc"));
    EXPECT_FALSE (found.elements[1].hasProjectFolder);
    EXPECT_EQ (found.elements[1].alcPath, library.path (clips + "Loose_Bass_Fm_95_Operator.alc"));
    EXPECT_EQ (found.elements[1].device, "Operator");
    EXPECT_EQ (found.elements[1].bpm, 95);
    EXPECT_EQ (found.elements[1].key, "Fm");
    EXPECT_EQ (found.elements[1].category, "Bass");
    EXPECT_FALSE (found.elements[4].hasProjectFolder);
    EXPECT_EQ (found.elements[4].alcPath, library.path (clips + "Snare/a_Snare.alc"));
}

TEST (LibraryCatalogue, RendersAttachByExactNameAndTempo)
{
    Folder library ("library");
    const std::string clips = inPack (std::string (pack) + "_alc/");
    const std::string renders = inPack (std::string (pack) + "_Render/");
    library.file (clips + "A/Same.alc");
    library.file (clips + "B/Same.alc");
    library.file (clips + "Kick_One.alc");
    // Tempo 0 is accepted here, unlike in a pack name, but 99999999999 is too large. Both "0120"
    // and "120" mean 120, and "Kick_One_120.ogg" sorts later and replaces the other. Endings and
    // clip names must match in case, so ".OGG" and "Kick_on" attach to nothing.
    for (const auto* file : { "Same_100.ogg",
                              "Kick_One_120.ogg",
                              "Kick_One_0120.ogg", // the same tempo: the later name wins
                              "Kick_One_0.ogg",
                              "Kick_One_99999999999.ogg",
                              "Kick_One_90.wav",
                              "Kick_One_80.OGG",
                              "Kick_on_70.ogg",
                              "NightDrive_Am_124_1_0_120.ogg",
                              "Nobody_120.ogg" })
        library.file (renders + file);
    library.folder (renders + "Kick_One_60.ogg"); // a folder

    const auto found = onlyPack (scan (library));
    ASSERT_THAT (elementNames (found), ElementsAre ("Kick_One", "Same", "Same"));

    std::vector<std::pair<int, std::string>> kickRenders (found.elements[0].renders.begin(),
                                                          found.elements[0].renders.end());
    EXPECT_THAT (kickRenders,
                 ElementsAre (std::pair { 0, library.path (renders + "Kick_One_0.ogg") },
                              std::pair { 120, library.path (renders + "Kick_One_120.ogg") }));
    // Two elements are called Same, but a render goes to just one of them, the later in the order.
    EXPECT_THAT (found.elements[1].renders, IsEmpty());
    EXPECT_THAT (found.elements[2].renders, ElementsAre (std::pair { 100, library.path (renders + "Same_100.ogg") }));
}

#if ! defined(_WIN32)
TEST (LibraryCatalogue, LinksAreFollowedOnlyWhileTheyStayInsideTheRoot)
{
    // A sibling of the library, holding what links from inside must not reach.
    Folder outside ("outside");
    outside.file ("Stolen_100_1_0/Stolen_100_1_0_alc/Secret.alc");
    outside.file ("secret.alc");
    outside.file ("cover.png");
    outside.file ("Kick_One_120.ogg");
    outside.file ("clips/Outer.alc");

    Folder real ("library");
    const std::string clips = inPack (std::string (pack) + "_alc/");
    real.file (clips + "Kick_One.alc");
    real.file ("Shared/Shared_Clip.alc");
    real.link ("Stolen_100_1_0", outside.path ("Stolen_100_1_0"));
    // The target lies inside the root, so the link counts as a pack of its own under the link's
    // name.
    real.link ("Alias_100_1_0", real.path (pack)); // a second name for a pack inside
    real.link (clips + "Secret.alc", outside.path ("secret.alc"));
    // The folder Shared is no pack by its name, yet its clip may be used through a link, because
    // what matters is that the target is inside the root.
    real.link (clips + "Shared_Clip.alc", real.path ("Shared/Shared_Clip.alc"));
    real.link (clips + "Outer", outside.path ("clips"));
    real.link (clips + "Dangling.alc", real.path ("missing.alc"));
    // Resolving this link cannot end at a file or folder; the scan has to skip it and carry on.
    real.link (clips + "Loop", real.path (clips + "Loop")); // a link to itself
    real.link (inPack (std::string (pack) + "_Cover/cover.png"), outside.path ("cover.png"));
    real.link (inPack (std::string (pack) + "_Render/Kick_One_120.ogg"), outside.path ("Kick_One_120.ogg"));
    // A real pack whose clip folder leads outside. The pack stays in the catalogue, but without
    // elements.
    real.folder ("Empty_100_1_0");
    real.link ("Empty_100_1_0/Empty_100_1_0_alc", outside.path ("clips"));

    // The root itself may be a link.
    Folder linkToRoot ("link");
    linkToRoot.link ("Library", real.path());

    // Both spellings of the root must give the same packs, so links are judged against the folder
    // the root really is.
    for (const auto& root : { real.path(), linkToRoot.path ("Library") })
    {
        const auto catalogue = alc::LocalContentProvider (root).getLibrary();
        ASSERT_THAT (packIds (catalogue), ElementsAre ("Alias_100_1_0", "Empty_100_1_0", pack)) << root;
        EXPECT_THAT (catalogue.packs[1].elements, IsEmpty());

        const auto& found = catalogue.packs[2];
        EXPECT_THAT (elementNames (found), ElementsAre ("Kick_One", "Shared_Clip"));
        EXPECT_EQ (found.coverPath, "");
        EXPECT_THAT (found.elements[0].renders, IsEmpty());
        // The path keeps the root as it was given and the name of the link; neither is replaced by
        // its target.
        EXPECT_EQ (found.elements[1].alcPath, root + "/" + clips + "Shared_Clip.alc");
    }
}
#endif

#if ! defined(_WIN32)
TEST (LibraryCatalogue, UnreadableFoldersContributeNothing)
{
    Folder library ("library");
    library.file ("Open_100_1_0/Open_100_1_0_alc/Open.alc");
    library.file ("Closed_100_1_0/Closed_100_1_0_alc/Closed.alc");
    library.file ("Closed_100_1_0/Closed_100_1_0_alc/Inner/Inner.alc");
    library.file ("Shut_100_1_0/_Author_Someone.txt");
    // Permissions are taken away only after the files are in place. Folder's destructor gives them
    // back before it deletes.
    ASSERT_EQ (chmod (library.path ("Closed_100_1_0/Closed_100_1_0_alc").c_str(), 0), 0);
    ASSERT_EQ (chmod (library.path ("Shut_100_1_0").c_str(), 0), 0);

    // The superuser can read in spite of the mode bits, which is why the scan runs through this
    // helper.
    testing_support::runWithoutPermissionOverride (
        [&]
        {
            const auto catalogue = scan (library);
            // A pack's name comes from listing the root, so closed packs are still listed. Only
            // what lies behind the closed folder is lost, here the elements of one pack and the
            // author of another.
            ASSERT_THAT (packIds (catalogue), ElementsAre ("Closed_100_1_0", "Open_100_1_0", "Shut_100_1_0"));
            EXPECT_THAT (catalogue.packs[0].elements, IsEmpty());
            EXPECT_THAT (elementNames (catalogue.packs[1]), ElementsAre ("Open"));
            EXPECT_EQ (catalogue.packs[2].author, "");
        });

    // With the root itself closed, nothing can be listed, and the result is an empty catalogue as
    // for a missing root.
    ASSERT_EQ (chmod (library.path().c_str(), 0), 0);
    testing_support::runWithoutPermissionOverride (
        [&]
        {
            alc::LocalContentProvider provider (library.path());
            EXPECT_THAT (provider.getLibrary().packs, IsEmpty());
            EXPECT_THAT (provider.getCatalogueJson(), testing::HasSubstr ("\"packs\": []"));
        });
}
#endif

TEST (LibraryCatalogue, TenThousandClipsInOneFolder)
{
    Folder library ("library");
    const auto clips = utf8Path (library.path (inPack (std::string (pack) + "_alc")));
    fs::create_directories (clips);
    for (int i = 0; i < 10000; ++i)
    {
        char name[32];
        // Counts down from Clip_09999, so the files are created in the reverse of the expected
        // order. Five digits with leading zeros make the order by bytes equal to the order by
        // number.
        std::snprintf (name, sizeof (name), "Clip_%05d.alc", 9999 - i);
        std::ofstream (clips / name).flush();
    }

    const auto found = onlyPack (scan (library));
    // Must hold before front() and back() are used, as both need a list that is not empty.
    ASSERT_EQ (found.elements.size(), 10000u);
    EXPECT_EQ (found.elements.front().name, "Clip_00000");
    EXPECT_EQ (found.elements.back().name, "Clip_09999");
    EXPECT_TRUE (std::is_sorted (
        found.elements.begin(), found.elements.end(), [] (const auto& a, const auto& b) { return a.name < b.name; }));
}

// The scan only lists folders, so files that grow, appear and vanish while it
// runs never disturb what stays put.
TEST (LibraryCatalogue, FilesChangingDuringTheScan)
{
    Folder library ("library");
    const std::string clips = inPack (std::string (pack) + "_alc/");
    for (int i = 0; i < 200; ++i)
        library.file (clips + "Stable_" + std::to_string (i) + ".alc");
    library.file (clips + "Growing.alc");

    std::atomic<bool> stop { false };
    // Until told to stop, this thread enlarges one clip and creates and deletes others in the
    // folder being scanned.
    std::thread writer (
        [&]
        {
            std::ofstream growing (utf8Path (library.path (clips + "Growing.alc")), std::ios::binary);
            const std::string chunk (4096, 'x');
            for (int round = 0; ! stop; ++round)
            {
                growing << chunk << std::flush;
                // The remainder limits the names to eight, Transient_0 to Transient_7, which come
                // and go again and again.
                const auto transient = library.path (clips + "Transient_" + std::to_string (round % 8) + ".alc");
                std::ofstream (utf8Path (transient)).flush();
                std::error_code ignored;
                fs::remove (utf8Path (transient), ignored);
            }
        });

    // A transient clip may or may not be caught by a run, so the total is not checked, only the
    // clips that exist throughout. The checks are EXPECT because an early return would destroy the
    // running thread object and end the program.
    for (int run = 0; run < 20; ++run)
    {
        const auto found = onlyPack (scan (library));
        const auto stable = std::count_if (found.elements.begin(),
                                           found.elements.end(),
                                           [] (const auto& e) { return e.name.rfind ("Stable_", 0) == 0; });
        EXPECT_EQ (stable, 200);
        EXPECT_EQ (std::count_if (found.elements.begin(),
                                  found.elements.end(),
                                  [] (const auto& e) { return e.name == "Growing"; }),
                   1);
    }

    // Has to come before join(), which would otherwise wait forever for the writer's loop.
    stop = true;
    writer.join();
}

TEST (LibraryCatalogue, ScansOnceAndOnlyOnceEvenWhenAskedFromSeveralThreads)
{
    Folder library ("library");
    library.folder ("First_100_1_0");

    alc::LocalContentProvider provider (library.path());
    EXPECT_EQ (provider.getRootPath(), library.path());
    library.folder ("BeforeFirstUse_100_1_0"); // construction scans nothing

    // One slot for each thread, sized in advance. The threads write to different elements and the
    // vectors do not grow, so no lock is needed.
    std::vector<std::string> texts (4);
    std::vector<const alc::LibraryCatalogue*> catalogues (4);
    {
        std::vector<std::thread> callers;
        for (size_t i = 0; i < texts.size(); ++i)
            callers.emplace_back (
                [&, i]
                {
                    texts[i] = provider.getCatalogueJson();
                    catalogues[i] = &provider.getLibrary();
                });
        for (auto& caller : callers)
            caller.join();
    }

    // Equal addresses show that the callers share one catalogue, which equal texts alone would not
    // prove.
    for (size_t i = 0; i < texts.size(); ++i)
    {
        EXPECT_EQ (texts[i], texts[0]);
        EXPECT_EQ (catalogues[i], catalogues[0]);
    }
    EXPECT_THAT (packIds (*catalogues[0]), ElementsAre ("BeforeFirstUse_100_1_0", "First_100_1_0"));

    // The first provider keeps its two packs even though the disk now has three. A new provider
    // finds the third.
    library.folder ("Later_100_1_0");
    EXPECT_EQ (provider.getCatalogueJson(), texts[0]);
    EXPECT_EQ (provider.getLibrary().packs.size(), 2u);
    EXPECT_EQ (alc::LocalContentProvider (library.path()).getLibrary().packs.size(), 3u);
}

#if ! defined(_WIN32)
TEST (LibraryResources, ServesRegularFilesInsideTheRootUpToTheLimit)
{
    Folder outside ("outside");
    outside.file ("secret.txt", "secret");

    Folder library ("library");
    library.file (inPack ("cover.png"), "PNG bytes");
    library.file (inPack ("Kick_One_120.ogg"), "OggS");
    library.file (inPack ("notes"), "plain");
    library.folder (inPack ("folder.png"));
    library.link (inPack ("escape.txt"), outside.path ("secret.txt"));
    library.link (inPack ("inner.png"), library.path (inPack ("cover.png")));
    ASSERT_EQ (mkfifo (library.path ("pipe.ogg").c_str(), 0600), 0); // opening it would block

    struct Case
    {
        std::string path;
        // No value means the path is refused, which differs from a resource with no bytes.
        std::optional<std::string> bytes;
        std::string mimeType;
    };

    // Absolute paths and paths relative to the root both work. The inner link is served because
    // its target is inside, while the link to the secret is refused. From the pack folder,
    // "../../" climbs to the library's parent, where the outside folder lies, so these paths name
    // an existing file that still must not be served. A name without an ending gets the general
    // binary type.
    const Case cases[] = {
        { library.path (inPack ("cover.png")), "PNG bytes", "image/png" },
        { inPack ("Kick_One_120.ogg"), "OggS", "audio/ogg" }, // relative to the root
        { library.path (inPack ("inner.png")), "PNG bytes", "image/png" },
        { library.path (inPack ("notes")), "plain", "application/octet-stream" },
        { library.path (inPack ("escape.txt")), std::nullopt, "" },
        { outside.path ("secret.txt"), std::nullopt, "" },
        { library.path (inPack ("../../" + outside.root.filename().string() + "/secret.txt")), std::nullopt, "" },
        { "../" + outside.root.filename().string() + "/secret.txt", std::nullopt, "" },
        { library.path (inPack ("folder.png")), std::nullopt, "" },
        { library.path (inPack ("missing.png")), std::nullopt, "" },
        { library.path(), std::nullopt, "" },
        { library.path ("pipe.ogg"), std::nullopt, "" },
        { "", std::nullopt, "" },
    };

    alc::LocalContentProvider provider (library.path());
    for (const auto& c : cases)
    {
        // Both loaders have to agree on every case.
        for (const auto& resource : { provider.loadResource (c.path), provider.loadMediaResource (c.path) })
        {
            // An assertion, because the lines below read both optionals.
            ASSERT_EQ (resource.has_value(), c.bytes.has_value()) << c.path;
            if (! resource)
                continue;

            EXPECT_EQ (std::string (reinterpret_cast<const char*> (resource->data.data()), resource->data.size()),
                       *c.bytes)
                << c.path;
            EXPECT_EQ (resource->mimeType.toStdString(), c.mimeType) << c.path;
        }
    }

    // Sparse files: the limit is checked without writing 100 MiB to the disk.
    library.file ("limit.ogg");
    library.file ("over.ogg");
    // Exactly the limit must still load, and a single byte more must be refused.
    fs::resize_file (utf8Path (library.path ("limit.ogg")), alc::LocalContentProvider::maxResourceBytes);
    fs::resize_file (utf8Path (library.path ("over.ogg")), alc::LocalContentProvider::maxResourceBytes + 1);

    const auto atLimit = provider.loadMediaResource (library.path ("limit.ogg"));
    ASSERT_TRUE (atLimit.has_value());
    EXPECT_EQ ((std::int64_t) atLimit->data.size(), alc::LocalContentProvider::maxResourceBytes);
    EXPECT_FALSE (provider.loadMediaResource (library.path ("over.ogg")).has_value());
}
#endif

#if ! defined(_WIN32)
TEST (LibraryResources, UnreadableFileGivesNoBytesButItsType)
{
    Folder library ("library");
    library.file ("locked.png", "PNG bytes");
    ASSERT_EQ (chmod (library.path ("locked.png").c_str(), 0), 0);

    testing_support::runWithoutPermissionOverride (
        [&]
        {
            // The file exists inside the root, so the answer is a resource with empty data, not a
            // missing one. Its type is known although the content could not be read.
            const auto resource = alc::LocalContentProvider (library.path()).loadResource (library.path ("locked.png"));
            ASSERT_TRUE (resource.has_value());
            EXPECT_THAT (resource->data, IsEmpty());
            EXPECT_EQ (resource->mimeType.toStdString(), "image/png");
        });
}
#endif
