#include "library/GzipCodec.h"

#include <zlib.h>

#include <algorithm>

namespace alc
{
bool hasGzipSignature (const void* data, size_t numBytes) noexcept
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    // The length is tested first, so a null pointer with size 0 is never read.
    return numBytes >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

GunzipResult gunzip (const void* data, size_t numBytes, size_t maxOutputBytes)
{
    GunzipResult result;
    if (! hasGzipSignature (data, numBytes))
        return result;

    z_stream stream {};
    if (inflateInit2 (&stream, 15 + 16) != Z_OK)
        return result;

    stream.next_in = static_cast<Bytef*> (const_cast<void*> (data));
    stream.avail_in = 0;

    auto remainingInput = numBytes;
    auto& out = result.bytes;

    // Room grows by doubling, but never beyond the limit: a string left to
    // grow by itself may hold twice the limit just before it is refused.
    // The size the trailer names (modulo 2^32) is only a first guess.
    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto namedSize = numBytes >= 18
                               ? (size_t) bytes[numBytes - 4] | (size_t) bytes[numBytes - 3] << 8
                                     | (size_t) bytes[numBytes - 2] << 16 | (size_t) bytes[numBytes - 1] << 24
                               : 0;
    out.reserve (std::min (namedSize, maxOutputBytes) + 1);
    const auto makeRoom = [&out, maxOutputBytes] (size_t needed)
    {
        if (needed > out.capacity())
            out.reserve (std::min (std::max (needed, 2 * out.capacity()), maxOutputBytes + 1));
    };
    constexpr size_t chunk = 1 << 16;
    auto status = GunzipResult::Status::ok;

    for (;;)
    {
        if (stream.avail_in == 0)
        {
            const auto feed = std::min<size_t> (remainingInput, 1u << 30);
            stream.avail_in = (uInt) feed;
            remainingInput -= feed;
        }

        const auto used = out.size();
        if (used >= maxOutputBytes + 1)
        {
            status = GunzipResult::Status::tooLarge;
            break;
        }

        // One byte beyond the limit is room enough to tell "exactly at" from "over".
        // What was reserved is filled first, so a right guess is the only allocation.
        auto room = std::min (chunk, maxOutputBytes + 1 - used);
        if (out.capacity() > used)
            room = std::min (room, out.capacity() - used);
        makeRoom (used + room);
        out.resize (used + room);
        stream.next_out = reinterpret_cast<Bytef*> (out.data() + used);
        stream.avail_out = (uInt) room;

        const auto rc = inflate (&stream, Z_NO_FLUSH);
        out.resize (used + room - stream.avail_out);

        if (rc == Z_STREAM_END)
        {
            if (stream.avail_in == 0 && remainingInput == 0)
                break;

            // Another member follows only if it starts with the signature.
            if (stream.avail_in < 2 || ! hasGzipSignature (stream.next_in, stream.avail_in)
                || inflateReset (&stream) != Z_OK)
            {
                status = GunzipResult::Status::corrupt;
                break;
            }
            continue;
        }

        if (rc == Z_BUF_ERROR && stream.avail_in == 0 && remainingInput == 0)
        {
            status = GunzipResult::Status::corrupt; // truncated
            break;
        }

        if (rc != Z_OK && rc != Z_BUF_ERROR)
        {
            status = GunzipResult::Status::corrupt;
            break;
        }
    }

    inflateEnd (&stream);

    if (status == GunzipResult::Status::ok && out.size() > maxOutputBytes)
        status = GunzipResult::Status::tooLarge;

    result.status = status;
    if (status != GunzipResult::Status::ok)
        out.clear();
    return result;
}

juce::MemoryBlock gzipCompress (const void* data, size_t numBytes, int level)
{
    juce::MemoryOutputStream compressed (256);
    {
        juce::GZIPCompressorOutputStream gzip (compressed, level, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        if (numBytes > 0)
            gzip.write (data, numBytes);
        // Flushing finishes the gzip stream, so empty input still yields a complete gzip file. The
        // scope then ends the compressor before its output is copied.
        gzip.flush();
    }
    return compressed.getMemoryBlock();
}
} // namespace alc
