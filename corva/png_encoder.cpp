#include "png_encoder.h"

#include "product_files.h"

#include <zlib.h>

#include <algorithm>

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
    be32(static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out.bytes(typed);
    be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

} // namespace

std::string encodePng(const std::vector<uint8_t>& pixels, int width, int height, int channels,
                      const std::function<bool()>& stopRequested)
{
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) || width > 65535 || height > 65535)
        return {};
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
    if (pixels.size() != rowBytes * height)
        return {};

    // Each row with the "up" filter (the row above subtracted), deflated for speed rather than
    // the last few per cent of size: a run writes many textures and tiles.
    std::vector<uint8_t> filtered;
    filtered.reserve((rowBytes + 1) * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + rowBytes * y;
        filtered.push_back(y == 0 ? 0 : 2);
        for (std::size_t i = 0; i < rowBytes; ++i)
            filtered.push_back(static_cast<uint8_t>(y == 0 ? row[i] : row[i] - row[i - rowBytes]));
    }
    // Deflated in slices so a stop request is seen while a large texture compresses.
    constexpr std::size_t kSlice = 256 * 1024;
    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK)
        return {};
    std::string packed(deflateBound(&z, static_cast<uLong>(filtered.size())), '\0');
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    int status = Z_OK;
    for (std::size_t at = 0; status == Z_OK;) {
        if (stopRequested && stopRequested()) {
            status = Z_STREAM_ERROR;
            break;
        }
        const std::size_t n = std::min(kSlice, filtered.size() - at);
        z.next_in = filtered.data() + at;
        z.avail_in = static_cast<uInt>(n);
        at += n;
        status = deflate(&z, at == filtered.size() ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_BUF_ERROR || (status == Z_OK && z.avail_in != 0))
            status = Z_STREAM_ERROR; // the output was sized to never run short
    }
    packed.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END)
        return {};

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
