#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The library's metadata lives in folder and file names alone; these are the
// rules that read it. Pure functions over UTF-8 byte strings: any bytes are
// accepted, nothing touches the disk.
namespace alc
{
// The pieces between "_" separators; empty pieces are dropped.
std::vector<std::string> splitTokens (std::string_view name);

// The value of a token made of ASCII digits only that fits a 32-bit signed
// int; no value otherwise (empty, a sign, a blank, too large).
std::optional<int> tokenNumber (std::string_view token);

// One of the 29 key names ("Am", "Bb", "Fsm", ...), letter case included.
bool isKeyName (std::string_view token);

struct PackFolderName
{
    std::string name;
    std::optional<std::string> key;
    int bpm = 0;
    std::string version;
};

// Name_[...]_[Key]_Bpm_Major_Minor with at least four tokens and a tempo
// other than 0; no value when the folder is not a pack.
std::optional<PackFolderName> parsePackFolderName (std::string_view folderName);

struct MarkerFileName
{
    std::string key;
    std::string value;
};

// "_Key_Some_Value.txt" gives the key "Key" and the value "Some Value".
MarkerFileName parseMarkerFileName (std::string_view fileName);

struct ElementName
{
    std::string name;
    std::string category;
    std::string subcategory;
    std::optional<std::string> key;
    int bpm = 0;
    std::string device;
};

// The device named by the last one or two tokens, or empty; removes the
// tokens it names from the end of `tokens`.
std::string classifyDevice (std::vector<std::string>& tokens);

// Reads, from the end: device, tempo, key; then the category and the
// subcategory from the tokens that remain.
ElementName parseElementName (std::string_view clipName);

// The name without a trailing ".mp3", ".ogg", ".mp4" or ".wav" (only for
// names of at least five characters).
std::string stripMediaExtension (std::string_view fileName);

// A render file "Base_120.ogg": its base name ("Base") and tempo (120); a name
// without a numeric last token keeps its whole stem and the tempo -1.
std::string renderBaseName (std::string_view fileName);
int renderBpm (std::string_view fileName);
} // namespace alc
