#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support
{
// Builds zip archives byte by byte, so tests can craft entries that ordinary
// tools would not write: names that climb out or are absolute, symbolic
// links, sizes that lie.
class ZipArchiveWriter
{
public:
    struct Entry
    {
        std::string name;
        std::string data;
        bool deflate = true;
        std::uint32_t unixMode = 0100644; // 0120777 for a symbolic link (data is its target)
        std::int64_t statedSize = -1; // the uncompressed size written in the headers; -1: the real one
        std::int64_t statedCrc = -1; // the CRC-32 written in the headers; -1: the real one
    };

    ZipArchiveWriter& add (Entry entry);
    ZipArchiveWriter& file (const std::string& name, const std::string& data);
    ZipArchiveWriter& folder (const std::string& name); // name ends with '/'
    ZipArchiveWriter& link (const std::string& name, const std::string& target);

    std::string bytes() const;

private:
    std::vector<Entry> entries;
};
} // namespace testing_support
