#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// The in-memory catalogue of a library folder. Texts are UTF-8 byte strings;
// paths are full paths below the library root as it was given.
namespace alc
{
struct LibraryElement
{
    std::string name; // the clip's file name without extension
    std::string category;
    std::string subcategory;
    std::optional<std::string> key;
    int bpm = 0; // 0 when the name carries none
    std::string device;
    bool hasProjectFolder = false; // the clip's own folder holds "Samples"
    std::string alcPath;
    std::map<int, std::string> renders; // tempo -> render file, ascending
};

struct LibraryPack
{
    std::string id; // the pack folder's name
    std::string name;
    std::optional<std::string> key;
    int bpm = 0; // never 0 for a pack that was kept
    std::string version;
    std::string author;
    std::string checkedBy;
    std::string genre;
    std::string coverPath;
    std::vector<LibraryElement> elements; // by name, byte-wise
};

struct LibraryCatalogue
{
    std::string rootPath;
    std::vector<LibraryPack> packs; // by name, byte-wise
};
} // namespace alc
