/*
 * Turns a raw pixel array into a complete PNG held in memory. encodePng checks the dimensions
 * against the pixel count, filters the rows, packs them with zlib and passes header, image data
 * and end marker to chunk, which frames each with length, type and CRC. Everything is gathered in
 * one ByteBuffer, and failure is reported only as an empty string.
 */
#include "png_encoder.h"

#include "product_files.h"

#include <zlib.h>

namespace corva {

namespace {

void chunk(ByteBuffer& out, const char type[4], const std::string& data)
{
    // Lengths and the CRC are big-endian in PNG.
    const auto be32 = [&out](uint32_t v) {
        out.u8(v >> 24);
        out.u8((v >> 16) & 0xff);
        out.u8((v >> 8) & 0xff);
        out.u8(v & 0xff);
    };
    // The length counts the data alone, while the CRC covers type and data, so those two are
    // joined before the checksum.
    be32(static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out.bytes(typed);
    be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

} // namespace

std::string encodePng(const std::vector<uint8_t>& pixels, int width, int height, int channels)
{
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) || width > 65535 || height > 65535)
        return {};
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
    // An exact match keeps the row pointers below inside the array.
    if (pixels.size() != rowBytes * height)
        return {};

    // Each row with the "up" filter (the row above subtracted): smooth ground compresses well.
    std::vector<uint8_t> filtered;
    filtered.reserve((rowBytes + 1) * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + rowBytes * y;
        // Every row starts with its filter type. The first has no row above and goes out
        // unfiltered; later differences wrap modulo 256, so 3 below 250 is stored as 9.
        filtered.push_back(y == 0 ? 0 : 2);
        for (std::size_t i = 0; i < rowBytes; ++i)
            filtered.push_back(static_cast<uint8_t>(y == 0 ? row[i] : row[i] - row[i - rowBytes]));
    }
    // compressBound gives the worst-case size; compress2 then puts the real length in packedSize,
    // to which the string is cut.
    uLongf packedSize = compressBound(static_cast<uLong>(filtered.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, filtered.data(),
                  static_cast<uLong>(filtered.size()), 6) != Z_OK)
        return {};
    packed.resize(packedSize);

    ByteBuffer header;
    const auto be32 = [&header](uint32_t v) {
        header.u8(v >> 24);
        header.u8((v >> 16) & 0xff);
        header.u8((v >> 8) & 0xff);
        header.u8(v & 0xff);
    };
    be32(static_cast<uint32_t>(width));
    be32(static_cast<uint32_t>(height));
    header.u8(8);                      // bit depth
    header.u8(channels == 4 ? 6 : 2);  // colour type: RGBA or RGB
    header.u8(0);                      // deflate
    header.u8(0);                      // adaptive filtering
    header.u8(0);                      // no interlace

    ByteBuffer out;
    out.bytes(std::string_view("\x89PNG\r\n\x1a\n", 8));
    chunk(out, "IHDR", header.str());
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out.take();
}

} // namespace corva
