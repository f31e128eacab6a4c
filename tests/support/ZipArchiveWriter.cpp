/*
 * Builds a zip archive in memory from the entries collected by add() and its shorthands, which
 * return the writer so that calls chain. bytes() walks the entries once, appending headers and
 * data to one string and the matching directory records to another, then joins the two and closes
 * with the end record.
 */
#include "support/ZipArchiveWriter.h"

#include <stdexcept>
#include <zlib.h>

namespace testing_support
{
namespace
{
    // Zip fields are little-endian, low byte first: 0x0314 becomes 14 03.
    void put16 (std::string& out, std::uint32_t v)
    {
        out += (char) (v & 0xff);
        out += (char) ((v >> 8) & 0xff);
    }

    void put32 (std::string& out, std::uint32_t v)
    {
        put16 (out, v & 0xffff);
        put16 (out, v >> 16);
    }

    std::string rawDeflate (const std::string& data)
    {
        // Negative window bits give a raw deflate stream without zlib's header and trailer, the
        // form zip's method 8 holds.
        z_stream s {};
        if (deflateInit2 (&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error ("deflateInit2");
        // deflateBound() is the worst case, so one Z_FINISH call has enough room; the string is
        // cut to the real length afterwards.
        std::string out (deflateBound (&s, (uLong) data.size()), '\0');
        s.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (data.data()));
        s.avail_in = (uInt) data.size();
        s.next_out = reinterpret_cast<Bytef*> (out.data());
        s.avail_out = (uInt) out.size();
        deflate (&s, Z_FINISH);
        out.resize (s.total_out);
        deflateEnd (&s);
        return out;
    }
} // namespace

ZipArchiveWriter& ZipArchiveWriter::add (Entry entry)
{
    entries.push_back (std::move (entry));
    return *this;
}

ZipArchiveWriter& ZipArchiveWriter::file (const std::string& name, const std::string& data)
{
    return add ({ name, data });
}

ZipArchiveWriter& ZipArchiveWriter::folder (const std::string& name) { return add ({ name, "", false, 040755 }); }

// A symbolic link is stored as an entry whose data is the target path; the mode's type bits mark
// it as a link.
ZipArchiveWriter& ZipArchiveWriter::link (const std::string& name, const std::string& target)
{
    return add ({ name, target, false, 0120777 });
}

std::string ZipArchiveWriter::bytes() const
{
    std::string out, central;

    for (const auto& e : entries)
    {
        // Taken before the local header is written, because the directory record must point at
        // that header's start.
        const auto offset = (std::uint32_t) out.size();
        const auto stored = e.deflate ? rawDeflate (e.data) : e.data;
        // A stated value of zero or more replaces the real one, so a test can make headers that
        // disagree with the data. Otherwise CRC and size describe the uncompressed bytes, even for
        // deflated entries.
        const auto crc =
            e.statedCrc >= 0
                ? (std::uint32_t) e.statedCrc
                : (std::uint32_t) crc32 (0, reinterpret_cast<const Bytef*> (e.data.data()), (uInt) e.data.size());
        const auto size = (std::uint32_t) (e.statedSize >= 0 ? e.statedSize : (std::int64_t) e.data.size());
        const std::uint32_t method = e.deflate ? 8 : 0;

        put32 (out, 0x04034b50);
        put16 (out, 20);
        put16 (out, 0x0800); // UTF-8 names
        put16 (out, method);
        put16 (out, 0); // time
        put16 (out, 0x21); // date: 1980-01-01
        put32 (out, crc);
        put32 (out, (std::uint32_t) stored.size());
        put32 (out, size);
        put16 (out, (std::uint32_t) e.name.size());
        put16 (out, 0);
        out += e.name;
        out += stored;

        put32 (central, 0x02014b50);
        put16 (central, 0x0314); // made by Unix, version 2.0
        put16 (central, 20);
        put16 (central, 0x0800);
        put16 (central, method);
        put16 (central, 0);
        put16 (central, 0x21);
        put32 (central, crc);
        put32 (central, (std::uint32_t) stored.size());
        put32 (central, size);
        put16 (central, (std::uint32_t) e.name.size());
        put16 (central, 0); // extra
        put16 (central, 0); // comment
        put16 (central, 0); // disk
        put16 (central, 0); // internal attributes
        // The Unix mode sits in the upper half of the external attributes: 040755 is 0x41ED,
        // written as 0x41ED0000.
        put32 (central, e.unixMode << 16);
        put32 (central, offset);
        central += e.name;
    }

    const auto centralOffset = (std::uint32_t) out.size();
    out += central;
    put32 (out, 0x06054b50);
    put16 (out, 0);
    put16 (out, 0);
    put16 (out, (std::uint32_t) entries.size());
    put16 (out, (std::uint32_t) entries.size());
    put32 (out, (std::uint32_t) central.size());
    put32 (out, centralOffset);
    put16 (out, 0);
    return out;
}
} // namespace testing_support
