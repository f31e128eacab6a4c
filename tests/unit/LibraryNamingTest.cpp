/*
 * Pins down how names in a sample library are split into their fields, using tables of names and
 * expected results. Underscores separate the tokens, and the number and key-name rules tested
 * first reappear in the pack and element names, where they decide which token is a tempo or a key.
 * The parsers for pack folders, marker files, elements and renders have a table each, compared
 * field by field with the name printed on failure.
 */
#include "library/LibraryNaming.h"

#include <gtest/gtest.h>

using alc::ElementName;
using alc::PackFolderName;

namespace
{
// Turns an absent key into visible text, so that two optionals can be compared and a failure
// message shows which side had none.
std::string describe (const std::optional<std::string>& key) { return key ? *key : "(none)"; }
} // namespace

TEST (LibraryNaming, TokensDropEmptyPiecesAndNumbersAreDigitsThatFitAnInt)
{
    // Empty pieces vanish, so the original spelling cannot be rebuilt from the tokens. A space
    // does not separate: "Night Drive" stays one token.
    EXPECT_EQ (alc::splitTokens ("Night__Drive_"), (std::vector<std::string> { "Night", "Drive" }));
    EXPECT_EQ (alc::splitTokens ("_"), std::vector<std::string> {});
    EXPECT_EQ (alc::splitTokens ("Night Drive_Am"), (std::vector<std::string> { "Night Drive", "Am" }));

    // Leading zeros are allowed and read as decimal. 2147483647 is the largest 32-bit int, so one
    // more yields nothing instead of wrapping round. Signs, spaces and digits outside ASCII refuse
    // the whole token.
    const std::pair<const char*, std::optional<int>> numbers[] = {
        { "124", 124 },
        { "0124", 124 },
        { "0", 0 },
        { "2147483647", 2147483647 },
        { "2147483648", std::nullopt },
        { "99999999999999999999", std::nullopt },
        { "", std::nullopt },
        { "-5", std::nullopt },
        { "+5", std::nullopt },
        { "12a", std::nullopt },
        { " 12", std::nullopt },
        { "１２", std::nullopt }, // full-width digits
    };
    for (const auto& [token, value] : numbers)
        EXPECT_EQ (alc::tokenNumber (token), value) << token;
}

TEST (LibraryNaming, KeyNamesAreExactIncludingLetterCase)
{
    // A sharp is spelled with s and a flat with b: Csm is a key, while C#m is not. The match
    // covers the whole token, so the trailing space in "Ab " refuses it.
    for (const auto* key : { "Am", "G", "Abm", "Gb", "Csm", "Asm", "Bbm", "Eb" })
        EXPECT_TRUE (alc::isKeyName (key)) << key;

    for (const auto* notKey : { "am", "AM", "H", "C#m", "Cs", "Esm", "Bsm", "Ab ", "", "Amaj" })
        EXPECT_FALSE (alc::isKeyName (notKey)) << notKey;
}

TEST (LibraryNaming, PackFolderNames)
{
    struct Case
    {
        const char* folder;
        std::optional<PackFolderName> pack;
    };

    // The fields are fixed from the end. In Night Drive_Gsm_90_2_13 the last two tokens form
    // version 2.13, the one before them is tempo 90 and the one before that is the key Gsm; the
    // name is the first token. Tokens left between name and key are dropped, as with Night__Drive.
    // At least four tokens and a tempo above zero are needed.
    const Case cases[] = {
        { "NightDrive_Am_124_1_0", PackFolderName { "NightDrive", "Am", 124, "1.0" } },
        { "NightDrive_124_1_0", PackFolderName { "NightDrive", std::nullopt, 124, "1.0" } },
        { "Night__Drive_Am_124_1_0", PackFolderName { "Night", "Am", 124, "1.0" } },
        { "Night Drive_Gsm_90_2_13", PackFolderName { "Night Drive", "Gsm", 90, "2.13" } },
        { "Café_Dunkel_Bbm_100_1_beta", PackFolderName { "Café", "Bbm", 100, "1.beta" } },
        // Four tokens: the first is the name, never the key.
        { "Am_124_1_0", PackFolderName { "Am", std::nullopt, 124, "1.0" } },
        // Only the token right before the tempo can be the key.
        { "Night_Am_Deep_124_1_0", PackFolderName { "Night", std::nullopt, 124, "1.0" } },
        { "NightDrive_Am_0_1_0", std::nullopt },
        { "NightDrive_Am_x_1_0", std::nullopt },
        { "NightDrive_Am_2147483648_1_0", std::nullopt },
        { "Night_1_0", std::nullopt },
        { "", std::nullopt },
    };

    for (const auto& [folder, expected] : cases)
    {
        const auto pack = alc::parsePackFolderName (folder);
        ASSERT_EQ (pack.has_value(), expected.has_value()) << folder;
        // Both sides are known to agree by now, so this also means that expected is empty, and
        // neither may be dereferenced.
        if (! pack)
            continue;

        EXPECT_EQ (pack->name, expected->name) << folder;
        EXPECT_EQ (describe (pack->key), describe (expected->key)) << folder;
        EXPECT_EQ (pack->bpm, expected->bpm) << folder;
        EXPECT_EQ (pack->version, expected->version) << folder;
    }
}

TEST (LibraryNaming, MarkerFileNames)
{
    struct Case
    {
        const char* file;
        const char* key;
        const char* value;
    };

    // After the leading underscore and one .txt are removed, the key runs to the next underscore
    // and the remainder is the value. There each underscore becomes a space and, unlike in
    // splitTokens, empty pieces survive: Deep__House keeps two spaces. Without a second underscore
    // the value is empty.
    const Case cases[] = {
        { "_Author_Night_Owl.txt", "Author", "Night Owl" },
        { "_Checked_by_Night_Owl.txt", "Checked", "by Night Owl" }, // the scanner drops "by "
        { "_Genre_Deep__House.txt", "Genre", "Deep  House" },
        { "_Author.txt", "Author", "" },
        { "_.txt", "", "" },
        { "_Author_Ünï_Çødé.txt", "Author", "Ünï Çødé" },
        { "_Author_x.txt.txt", "Author", "x.txt" },
    };

    for (const auto& [file, key, value] : cases)
    {
        const auto marker = alc::parseMarkerFileName (file);
        EXPECT_EQ (marker.key, key) << file;
        EXPECT_EQ (marker.value, value) << file;
    }
}

TEST (LibraryNaming, ElementNames)
{
    struct Case
    {
        const char* name;
        ElementName expected; // name, category, subcategory, key, bpm, device
    };

    // In the first row the device Drum Rack is taken off the end, then tempo 124, then key Am.
    // Drums is the first category among the remaining tokens, what follows it becomes the
    // subcategory Kick Hard, and NightDrive before it is dropped. With no category, the remaining
    // tokens all go to the subcategory, as in Pack Texture Air. The category Live_Instrument is
    // matched as two tokens and keeps its underscore, whereas a two-token device is joined with a
    // space.
    const Case cases[] = {
        { "NightDrive_Drums_Kick_Hard_Am_124_Drum_Rack", { "", "Drums", "Kick Hard", "Am", 124, "Drum Rack" } },
        { "X_Y", { "", "", "", std::nullopt, 0, "" } },
        { "Bass_120", { "", "", "", std::nullopt, 0, "" } }, // two tokens: the name alone
        { "Pad_Synth_Warm_Wavetable", { "", "Synth", "Warm", std::nullopt, 0, "Wavetable" } },
        { "Pack_Live_Instrument_Keys_Dm_90_Operator", { "", "Live_Instrument", "Keys", "Dm", 90, "Operator" } },
        { "Pack_Texture_Air_120", { "", "", "Pack Texture Air", std::nullopt, 120, "" } },
        { "Drum_Rack_Kick", { "", "Kick", "", std::nullopt, 0, "" } }, // the device pair must be last
        { "Loop_Instrument_Rack", { "", "", "Loop", std::nullopt, 0, "Instrument Rack" } },
        { "Loop_Drum_Synth", { "", "", "Loop", std::nullopt, 0, "Drum Synth" } },
        // The device leaves one token: no tempo or key is taken from it.
        { "Am_Drum_Rack", { "", "", "Am", std::nullopt, 0, "Drum Rack" } },
        { "Perc_124_Simpler", { "", "Perc", "", std::nullopt, 124, "Simpler" } },
        // Too large for an int: not a tempo, so it stays in the subcategory.
        { "Vox_Chop_99999999999", { "", "Vox", "Chop 99999999999", std::nullopt, 0, "" } },
        // The tempo is read before the key, so a key after the tempo is none.
        { "Bass_Sub_120_Am", { "", "Bass", "Sub 120", "Am", 0, "" } },
        { "Bass_Sub_0", { "", "Bass", "Sub", std::nullopt, 0, "" } },
        // The first category wins; tokens before it are ignored.
        { "My_Pack_FX_Riser_Bass", { "", "FX", "Riser Bass", std::nullopt, 0, "" } },
        { "Pack_Live_Keys_Instrument", { "", "", "Pack Live Keys Instrument", std::nullopt, 0, "" } },
        { "Pack_Live_Instrument", { "", "Live_Instrument", "", std::nullopt, 0, "" } },
        { "Tiefer Bass_Bass_Wärme_Fm_95", { "", "Bass", "Wärme", "Fm", 95, "" } },
        { "drums_kick_loop", { "", "", "drums kick loop", std::nullopt, 0, "" } },
    };

    for (const auto& [name, expected] : cases)
    {
        const auto element = alc::parseElementName (name);
        // The parsed name is the whole input whatever else was recognised in it, so it is compared
        // with the input and not with expected.name.
        EXPECT_EQ (element.name, name);
        EXPECT_EQ (element.category, expected.category) << name;
        EXPECT_EQ (element.subcategory, expected.subcategory) << name;
        EXPECT_EQ (describe (element.key), describe (expected.key)) << name;
        // 0 means no tempo. In Bass_Sub_0 the last token still counts as a number and is removed,
        // so it does not turn up in the subcategory, while the oversized number in
        // Vox_Chop_99999999999 does.
        EXPECT_EQ (element.bpm, expected.bpm) << name;
        EXPECT_EQ (element.device, expected.device) << name;
    }
}

TEST (LibraryNaming, RenderNames)
{
    // A missing tempo is -1 here, not 0 as in an element name.
    struct Case
    {
        const char* file;
        const char* base;
        int bpm;
    };

    // The tempo is the number after the last underscore once a known ending is removed. In the
    // first row that is 120, the tempo of the render, while the 124 inside the base belongs to the
    // element. An unknown ending such as .flac stays, so no number is found behind it. Without an
    // underscore, as in 90.ogg, the number is the base itself.
    const Case cases[] = {
        { "NightDrive_Drums_Kick_Hard_Am_124_Drum_Rack_120.ogg", "NightDrive_Drums_Kick_Hard_Am_124_Drum_Rack", 120 },
        { "Kick_One_90.ogg", "Kick_One", 90 },
        { "Kick_One_90.wav", "Kick_One", 90 },
        { "Kick_One_90.flac", "Kick_One_90.flac", -1 },
        { "Kick_One_90.OGG", "Kick_One_90.OGG", -1 }, // exact ending only
        { "Kick_One.ogg", "Kick_One", -1 },
        { "Kick_One_.ogg", "Kick_One_", -1 },
        { "_90.ogg", "", 90 },
        { "90.ogg", "90", -1 },
        { "Kick_2147483648.ogg", "Kick_2147483648", -1 },
        { ".ogg", ".ogg", -1 }, // too short to lose its ending
        { "a.mp3", "a", -1 },
    };

    for (const auto& [file, base, bpm] : cases)
    {
        EXPECT_EQ (alc::renderBaseName (file), base) << file;
        EXPECT_EQ (alc::renderBpm (file), bpm) << file;
    }
}
