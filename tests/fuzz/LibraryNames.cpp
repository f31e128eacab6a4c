// Folder and file names from the user's library disk, read by the naming
// rules: any bytes are taken without a crash, and what each rule reads out of
// a name is made only of that name's own pieces. And the scanner catalogues
// a pack folder or a clip of that name only when the name is UTF-8 (by a
// decoder of its own here: no overlong form, no surrogate, nothing beyond
// U+10FFFF), so every name in the catalogue can be written as JSON text.

#include "FuzzSupport.h"
#include "library/LibraryNaming.h"
#include "library/LibraryScanner.h"

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <string>
#include <string_view>

namespace
{
// Splits each input into tokens once and uses that list as the yardstick for what the naming
// parsers return for the same name. checkTokens has to run first: it rebuilds the name from the
// tokens without calling the parsers, and the pack and element checks then look their fields up in
// that list. The marker and render checks work from the name alone. A broken property aborts
// through fuzzing::require, so code after a require may rely on its condition, and no state passes
// from one input to the next.
bool hasSeparator (std::string_view text) { return text.find ('_') != std::string_view::npos; }

bool isToken (const std::vector<std::string>& tokens, const std::string& text)
{
    return std::find (tokens.begin(), tokens.end(), text) != tokens.end();
}

// count must not exceed tokens.size(), since the index is unchecked; a count of 0 gives an empty
// string.
std::string joinWithBlanks (const std::vector<std::string>& tokens, size_t count)
{
    std::string joined;
    for (size_t i = 0; i < count; ++i)
        joined += (i == 0 ? "" : " ") + tokens[i];
    return joined;
}

// The subcategory is the last few of the tokens that the device, tempo and
// key (at most four from the end) left over, joined with blanks.
bool isTailOfRemainingTokens (const std::string& subcategory, const std::vector<std::string>& tokens)
{
    if (subcategory.empty())
        return true;

    // The second bound keeps the unsigned subtraction below from wrapping when there are fewer
    // than four tokens. With tokens A, B, C, 120 and subcategory "B C", consumed 0 fails on the
    // tail "120", and consumed 1 leaves "A B C", which matches at offset 2 after a blank.
    for (size_t consumed = 0; consumed <= 4 && consumed <= tokens.size(); ++consumed)
    {
        const auto remaining = joinWithBlanks (tokens, tokens.size() - consumed);
        if (remaining.size() < subcategory.size())
            continue;

        const auto start = remaining.size() - subcategory.size();
        // The tail must begin at a token boundary, so "at C" is not accepted out of "Fat C".
        if (remaining.compare (start, subcategory.size(), subcategory) == 0
            && (start == 0 || remaining[start - 1] == ' '))
            return true;
    }
    return false;
}

// Joined with single "_", the tokens are the name with its runs of "_"
// squeezed and its ends trimmed.
void checkTokens (std::string_view name, const std::vector<std::string>& tokens)
{
    // A "_" is kept only after another character, which drops leading ones and shortens runs, so
    // at most one can remain at the end: "__a__b_" becomes "a_b_", then "a_b".
    std::string squeezed;
    for (const auto c : name)
        if (c != '_' || (! squeezed.empty() && squeezed.back() != '_'))
            squeezed += c;
    if (! squeezed.empty() && squeezed.back() == '_')
        squeezed.pop_back();

    std::string joined;
    for (const auto& token : tokens)
    {
        // Without this, a token "a_b" left unsplit, or an empty first token, would go unnoticed in
        // the joined text.
        fuzzing::require (! token.empty() && ! hasSeparator (token), "a token is a non-empty piece without \"_\"");
        joined += (joined.empty() ? "" : "_") + token;
    }
    fuzzing::require (joined == squeezed, "the tokens are the name's pieces, in order");
}

void checkPack (std::string_view name, const std::vector<std::string>& tokens)
{
    const auto pack = alc::parsePackFolderName (name);
    // A refused name is accepted as it is; only a name that parses is checked.
    if (! pack)
        return;

    const auto n = tokens.size();
    // Must come before the lookups from the end, which would wrap below zero on a shorter list.
    // For "Kit_120_1_2", the tempo is tokens[1] and the version is "1.2".
    fuzzing::require (n >= 4, "a pack name has at least four tokens");
    fuzzing::require (pack->name == tokens.front(), "a pack's name is its first token");
    fuzzing::require (pack->bpm > 0 && alc::tokenNumber (tokens[n - 3]) == pack->bpm,
                      "a pack's tempo is its third token from the end, above 0");
    fuzzing::require (pack->version == tokens[n - 2] + "." + tokens[n - 1], "a pack's version is its last two tokens");
    // With four tokens, n - 4 is the pack's name, so a key needs a fifth.
    fuzzing::require (! pack->key || (alc::isKeyName (*pack->key) && n >= 5 && *pack->key == tokens[n - 4]),
                      "a pack's key is a key name right before the tempo");
}

void checkMarker (std::string_view name)
{
    const auto marker = alc::parseMarkerFileName (name);
    fuzzing::require (! hasSeparator (marker.key) && ! hasSeparator (marker.value),
                      "a marker's key and value hold no \"_\"");
    fuzzing::require (marker.key.size() + marker.value.size() <= name.size(), "a marker never grows its name");
}

void checkElement (std::string_view name, const std::vector<std::string>& tokens)
{
    const auto element = alc::parseElementName (name);
    fuzzing::require (element.name == name, "an element's name is the clip's name");
    fuzzing::require (element.bpm >= 0, "an element's tempo is never negative");
    fuzzing::require (! element.key || alc::isKeyName (*element.key), "an element's key is a key name");
    // "Live_Instrument" contains a "_" and so can never equal a single token; it needs its own
    // case.
    fuzzing::require (element.category.empty() || element.category == "Live_Instrument"
                          || isToken (tokens, element.category),
                      "an element's category is one of its tokens");
    fuzzing::require (isTailOfRemainingTokens (element.subcategory, tokens),
                      "an element's subcategory is the tail of its remaining tokens");

    // A device with a blank is cut at the first one and both halves must be tokens; their
    // positions are not compared.
    const auto space = element.device.find (' ');
    fuzzing::require (element.device.empty()
                          || (space == std::string::npos ? isToken (tokens, element.device)
                                                         : isToken (tokens, element.device.substr (0, space))
                                                               && isToken (tokens, element.device.substr (space + 1))),
                      "an element's device is named by its tokens");

    if (tokens.size() < 3)
        fuzzing::require (element.category.empty() && element.subcategory.empty() && ! element.key && element.bpm == 0
                              && element.device.empty(),
                          "a name of fewer than three tokens gives only the name");
}

void checkRender (std::string_view name)
{
    const auto base = alc::renderBaseName (name);
    const auto bpm = alc::renderBpm (name);
    const auto stem = alc::stripMediaExtension (name);

    fuzzing::require (name.substr (0, stem.size()) == stem, "the stem is the start of the name");
    fuzzing::require (bpm >= -1, "a render's tempo is a number or -1");
    if (bpm == -1)
        fuzzing::require (base == stem, "without a tempo the base is the whole stem");
    else
        fuzzing::require (stem.size() > base.size() && stem.compare (0, base.size(), base) == 0
                              && stem[base.size()] == '_' && alc::tokenNumber (stem.substr (base.size() + 1)) == bpm,
                          "a render's tempo is the number after the base's last \"_\"");
}

// Decodes each code point and asks whether it is what the bytes may encode.
bool isUtf8 (std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = (unsigned char) text[i];
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xe  ? 3
                              : (lead >> 3) == 0x1e ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size())
            return false;

        char32_t value = length == 1 ? lead : lead & (0x7f >> length);
        for (size_t k = 1; k < length; ++k)
        {
            const auto next = (unsigned char) text[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3f);
        }

        static constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

bool isFileName (std::string_view name)
{
    return ! name.empty() && name.size() <= 200 && name != "." && name != ".."
           && name.find_first_of (std::string_view ("/\0", 2)) == std::string_view::npos;
}

// The name as a pack folder of its own and as a clip in a pack: what the
// scanner catalogues of them is UTF-8.
void checkScannedName (std::string_view name)
{
    if (! isFileName (name))
        return;

    namespace fs = std::filesystem;
    static const auto root = fuzzing::isolatedHome() / "library";
    constexpr const char* pack = "Host_Am_120_1_0";
    std::error_code ignored;
    fs::remove_all (root, ignored);
    fs::create_directories (root / pack / (std::string (pack) + "_alc"));
    const fs::path asName (std::string (name), fs::path::format::generic_format);
    fs::create_directories (root / asName, ignored);
    std::ofstream (root / pack / (std::string (pack) + "_alc") / (std::string (name) + ".alc")).flush();

    for (const auto& found : alc::scanLibrary (root.string()).packs)
    {
        fuzzing::require (isUtf8 (found.id) && isUtf8 (found.name), "a catalogued pack's name is UTF-8");
        for (const auto& element : found.elements)
            fuzzing::require (isUtf8 (element.name) && isUtf8 (element.alcPath), "a catalogued clip's name is UTF-8");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view name (reinterpret_cast<const char*> (data), size);
    const auto tokens = alc::splitTokens (name);

    checkTokens (name, tokens);
    checkPack (name, tokens);
    checkMarker (name);
    checkElement (name, tokens);
    checkRender (name);
    checkScannedName (name);
    return 0;
}
