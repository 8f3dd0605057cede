/*
 * Opens a libtiff handle, sets the tags for 8-bit interleaved RGB, then takes either the tile or
 * the scanline path, with one flag carrying the first write failure out of the loops to the return
 * value.
 */
#pragma once
// Writes RGB TIFF files of any size with libtiff, LZW-compressed so that even a survey-sized
// orthophoto stays small on disk: left half one colour, right half another, in strips or tiles.
#include <QFile>
#include <QString>

#include <tiffio.h>

#include <vector>

namespace views_test {

struct TiffColours {
    unsigned char left[3] = {200, 40, 40};
    unsigned char right[3] = {40, 40, 200};
};

// `tile` is the edge of a square tile in pixels, and 0 selects strips. TIFF wants a multiple of 16
// here.
inline bool writeTiff(const QString& path, uint32_t width, uint32_t height, uint32_t tile = 0, TiffColours colours = {})
{
    // Classic TIFF has 32-bit offsets, so above 3 GiB of raw pixels the file becomes a BigTIFF.
    // 40000 x 30000 gives 3.6e9 bytes, over 3221225472, hence "w8". The uint64_t cast keeps the
    // product from wrapping.
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), width * uint64_t(height) * 3 > (3ull << 30) ? "w8" : "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    bool ok = true;
    if (tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        std::vector<unsigned char> buf(size_t(tile) * tile * 3);
        for (uint32_t ty = 0; ty < height && ok; ty += tile)
            for (uint32_t tx = 0; tx < width && ok; tx += tile) {
                for (uint32_t y = 0; y < tile; ++y)
                    for (uint32_t x = 0; x < tile; ++x) {
                        // Edge tiles are written whole, so tx + x can run past the image, and that
                        // padding takes the right colour.
                        const unsigned char* c = tx + x < width / 2 ? colours.left : colours.right;
                        std::copy(c, c + 3, &buf[(size_t(y) * tile + x) * 3]);
                    }
                ok = TIFFWriteTile(tif, buf.data(), tx, ty, 0, 0) >= 0;
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        std::vector<unsigned char> row(size_t(width) * 3);
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* c = x < width / 2 ? colours.left : colours.right;
            std::copy(c, c + 3, &row[size_t(x) * 3]);
        }
        for (uint32_t y = 0; y < height && ok; ++y)
            ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

} // namespace views_test
