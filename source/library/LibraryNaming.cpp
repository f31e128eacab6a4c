/*
 * Reads library metadata out of names by splitting them at "_" and matching tokens by position or
 * against small fixed tables. Pack and clip names are read from the end, because the trailing
 * fields have known places while the front may hold a varying number of words. Each reader that
 * recognises a trailing field of a clip name removes it from the token list, so the order device,
 * tempo, key decides what the category search still sees. Nothing here keeps state between calls,
 * and input that fits no rule gives empty fields or no value.
 */
#include "library/LibraryNaming.h"

#include <algorithm>
#include <array>
#include <limits>

namespace alc
{
namespace
{
    constexpr std::array<std::string_view, 29> keyNames {
        "Am",  "Bm",  "Cm",  "Dm",  "Em", "Fm", "Gm", "A",  "B",  "C",   "D",   "E",   "F",   "G",   "Abm",
        "Bbm", "Dbm", "Ebm", "Gbm", "Ab", "Bb", "Db", "Eb", "Gb", "Csm", "Dsm", "Fsm", "Gsm", "Asm",
    };

    // Tried in this order, so a two-word device wins over a one-word one.
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> twoWordDevices {
        { { "Drum", "Rack" }, { "Instrument", "Rack" }, { "Drum", "Synth" } }
    };

    // The order has no effect here: a single token equals at most one entry.
    constexpr std::array<std::string_view, 9> oneWordDevices {
        "Wavetable", "Simpler", "Analog", "Electric", "Operator", "Collision", "Sampler", "Tension", "Impulse",
    };

    // "Synth" is also the second word of the device "Drum Synth"; a clip name ending in
    // "Drum_Synth" gives those tokens to the device before this list is consulted.
    constexpr std::array<std::string_view, 7> categories { "Drums", "Kick", "Perc", "Bass", "Synth", "FX", "Vox" };

    template <typename List>
    bool contains (const List& list, std::string_view token)
    {
        return std::find (list.begin(), list.end(), token) != list.end();
    }

    std::string joinWithBlanks (std::vector<std::string>::const_iterator begin,
                                std::vector<std::string>::const_iterator end)
    {
        std::string joined;
        for (auto it = begin; it != end; ++it)
        {
            if (! joined.empty())
                joined += ' ';
            joined += *it;
        }
        return joined;
    }

    bool endsWith (std::string_view text, std::string_view ending)
    {
        return text.size() >= ending.size() && text.substr (text.size() - ending.size()) == ending;
    }

    struct RenderName
    {
        std::string base;
        // The mark for no tempo is -1 because 0 can be read from a name: "Loop_0.ogg" gives 0.
        int bpm = -1;
    };

    // Only the last "_" separates, so "Deep_Kick_120.ogg" gives "Deep_Kick" and 120. With
    // "Kick_.ogg" the last piece is empty and no number, so the base stays "Kick_".
    RenderName parseRenderName (std::string_view fileName)
    {
        const auto stem = stripMediaExtension (fileName);
        const auto lastSeparator = stem.rfind ('_');
        if (lastSeparator != std::string::npos)
            if (const auto bpm = tokenNumber (std::string_view (stem).substr (lastSeparator + 1)))
                return { stem.substr (0, lastSeparator), *bpm };

        return { stem, -1 };
    }
} // namespace

std::vector<std::string> splitTokens (std::string_view name)
{
    std::vector<std::string> tokens;
    size_t start = 0;

    while (start <= name.size())
    {
        // The clamp ends the loop: without it the last piece would give npos, and npos + 1 wraps
        // to 0 and starts over.
        const auto end = std::min (name.find ('_', start), name.size());
        if (end > start)
            tokens.emplace_back (name.substr (start, end - start));
        start = end + 1;
    }

    return tokens;
}

std::optional<int> tokenNumber (std::string_view token)
{
    if (token.empty())
        return std::nullopt;

    long long value = 0;
    for (const auto c : token)
    {
        if (c < '0' || c > '9')
            return std::nullopt;

        // The limit is tested after every digit, so the value entering this line fits an int and
        // the product can't overflow a long long, however long the token. Leading zeros are
        // accepted: "007" gives 7.
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }

    return static_cast<int> (value);
}

bool isKeyName (std::string_view token) { return contains (keyNames, token); }

std::optional<PackFolderName> parsePackFolderName (std::string_view folderName)
{
    const auto tokens = splitTokens (folderName);
    const auto n = tokens.size();
    if (n < 4)
        return std::nullopt;

    // Fields are counted from the end: "Night_Am_124_1_2" has 124 at n - 3, the version "1.2"
    // behind it and the key "Am" at n - 4. Further tokens between name and key are ignored.
    const auto bpm = tokenNumber (tokens[n - 3]);
    if (! bpm || *bpm == 0)
        return std::nullopt;

    PackFolderName pack;
    pack.name = tokens[0];
    pack.bpm = *bpm;
    pack.version = tokens[n - 2] + "." + tokens[n - 1];
    // With four tokens, n - 4 is the name itself: "Am_124_1_0" is a pack called "Am" without a
    // key.
    if (n >= 5 && isKeyName (tokens[n - 4]))
        pack.key = tokens[n - 4];

    return pack;
}

MarkerFileName parseMarkerFileName (std::string_view fileName)
{
    if (fileName.size() >= 5 && endsWith (fileName, ".txt"))
        fileName.remove_suffix (4);
    if (! fileName.empty() && fileName.front() == '_')
        fileName.remove_prefix (1);

    const auto separator = fileName.find ('_');
    if (separator == std::string_view::npos)
        return { std::string (fileName), {} };

    std::string value (fileName.substr (separator + 1));
    std::replace (value.begin(), value.end(), '_', ' ');
    return { std::string (fileName.substr (0, separator)), value };
}

std::string classifyDevice (std::vector<std::string>& tokens)
{
    if (tokens.size() >= 2)
    {
        const auto& secondLast = tokens[tokens.size() - 2];
        const auto& last = tokens.back();
        for (const auto& [first, second] : twoWordDevices)
        {
            if (secondLast == first && last == second)
            {
                // Copied before the resize, which destroys the two strings the references point
                // to.
                auto device = secondLast + " " + last;
                tokens.resize (tokens.size() - 2);
                return device;
            }
        }
    }

    if (! tokens.empty() && contains (oneWordDevices, tokens.back()))
    {
        auto device = tokens.back();
        tokens.pop_back();
        return device;
    }

    return {};
}

ElementName parseElementName (std::string_view clipName)
{
    ElementName element;
    element.name = std::string (clipName);

    auto tokens = splitTokens (clipName);
    if (tokens.size() < 3)
        return element;

    element.device = classifyDevice (tokens);

    // At least one token must stay behind for the category search, here and for the key below.
    if (tokens.size() > 1)
    {
        if (const auto bpm = tokenNumber (tokens.back()))
        {
            element.bpm = *bpm;
            tokens.pop_back();
        }
    }

    if (tokens.size() > 1 && isKeyName (tokens.back()))
    {
        element.key = tokens.back();
        tokens.pop_back();
    }

    // The leftmost match wins: "Big_Kick_Sub_Low_Am_120" gives the category "Kick" and the
    // subcategory "Sub Low". Tokens before the category, here "Big", survive only in the full
    // name.
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        if (tokens[i] == "Live" && i + 1 < tokens.size() && tokens[i + 1] == "Instrument")
        {
            element.category = "Live_Instrument";
            element.subcategory = joinWithBlanks (tokens.begin() + static_cast<long> (i + 2), tokens.end());
            return element;
        }

        if (contains (categories, tokens[i]))
        {
            element.category = tokens[i];
            element.subcategory = joinWithBlanks (tokens.begin() + static_cast<long> (i + 1), tokens.end());
            return element;
        }
    }

    element.subcategory = joinWithBlanks (tokens.begin(), tokens.end());
    return element;
}

std::string stripMediaExtension (std::string_view fileName)
{
    // Five characters leave at least one before the extension. The comparison is case-sensitive,
    // and one extension at most is removed: "a.wav.mp3" becomes "a.wav".
    if (fileName.size() >= 5)
        for (const auto extension : { ".mp3", ".ogg", ".mp4", ".wav" })
            if (endsWith (fileName, extension))
                return std::string (fileName.substr (0, fileName.size() - 4));

    return std::string (fileName);
}

std::string renderBaseName (std::string_view fileName) { return parseRenderName (fileName).base; }

int renderBpm (std::string_view fileName) { return parseRenderName (fileName).bpm; }
} // namespace alc
