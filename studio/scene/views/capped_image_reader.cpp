#include "scene/views/capped_image_reader.h"

#include <QFile>
#include <QImageReader>
#include <QTransform>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Rows decoded at a time, and the most one band's raster may take.
constexpr uint32_t kMinBandRows = 64;
constexpr uint64_t kMaxBandBytes = 256ull << 20;
constexpr tmsize_t kMaxSingleAlloc = 512ll << 20;
// Qt's decoders may decode at full size before scaling (JPEG only shrinks by powers of two),
// and a 45-megapixel photograph alone passes Qt's default limit of 128 MiB. A picture whose
// full-size decode fits in this much is read with the limit raised for that one read.
constexpr qint64 kMaxDecodeMiB = 1024;

// Raises QImageReader's allocation limit for one read on this thread, and puts it back.
class AllocationLimitForRead
{
public:
    explicit AllocationLimitForRead(const QSize& size) : previous(QImageReader::allocationLimit())
    {
        const qint64 needMiB = (qint64(size.width()) * size.height() * 4 >> 20) + 1;
        if (previous > 0 && needMiB > previous && needMiB <= kMaxDecodeMiB)
            QImageReader::setAllocationLimit(int(needMiB));
    }
    ~AllocationLimitForRead() { QImageReader::setAllocationLimit(previous); }

private:
    int previous;
};

int quietTiffHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1; // a bad file ends in a null image; nothing is printed
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// The picture in stored row order turned to the way the file says it is seen (TIFF orientation
// 1-8: where the stored first row and first column lie).
QImage oriented(QImage stored, uint16_t orientation)
{
    const QTransform quarterTurn = QTransform().rotate(90);
    switch (orientation) {
    case ORIENTATION_TOPRIGHT:
        return std::move(stored).mirrored(true, false);
    case ORIENTATION_BOTRIGHT:
        return std::move(stored).mirrored(true, true);
    case ORIENTATION_BOTLEFT:
        return std::move(stored).mirrored(false, true);
    case ORIENTATION_LEFTTOP: // transposed
        return stored.transformed(quarterTurn).mirrored(true, false);
    case ORIENTATION_RIGHTTOP:
        return stored.transformed(quarterTurn);
    case ORIENTATION_RIGHTBOT: // transposed across the other diagonal
        return stored.transformed(quarterTurn).mirrored(false, true);
    case ORIENTATION_LEFTBOT:
        return stored.transformed(QTransform().rotate(270));
    default:
        return stored;
    }
}

// Area average of the stored picture into at most maxSide pixels on its longer side, reading
// bands of whole strips or tile rows through libtiff's RGBA interface (every photometric and
// layout it knows), then turned by the file's orientation. The bands are decoded in stored row
// order: asking libtiff for another order would flip each band on its own.
QImage readTiffAveraged(const QString& path, int maxSide, double& scale)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietTiffHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietTiffHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAlloc);
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpenExt(QFile::encodeName(path).constData(), "r", options));
    TIFFOpenOptionsFree(options);
    if (!tif)
        return {};

    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), message))
        return {};
    TIFFRGBAImage rgba{};
    if (!TIFFRGBAImageBegin(&rgba, tif.get(), 0, message))
        return {};
    struct Ender {
        TIFFRGBAImage* img;
        ~Ender() { TIFFRGBAImageEnd(img); }
    } ender{&rgba};
    rgba.req_orientation = rgba.orientation;

    const uint32_t w = rgba.width, h = rgba.height;
    if (w == 0 || h == 0 || maxSide <= 0)
        return {};
    const double k = std::min(1.0, double(maxSide) / std::max(w, h));
    const uint32_t tw = std::max<uint32_t>(1, uint32_t(w * k));
    const uint32_t th = std::max<uint32_t>(1, uint32_t(h * k));
    scale = k;

    // A band is a whole number of strips or tile rows, so that none is decoded twice.
    uint32_t unit = 0;
    if (TIFFIsTiled(tif.get()))
        TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &unit);
    unit = std::clamp<uint32_t>(unit, 1, h);
    uint32_t bandRows = std::max(unit, (kMinBandRows + unit - 1) / unit * unit);
    bandRows = std::min(bandRows, h);
    if (uint64_t(w) * bandRows * 4 > kMaxBandBytes) {
        bandRows = uint32_t(std::max<uint64_t>(1, kMaxBandBytes / (uint64_t(w) * 4)));
        if (uint64_t(w) * 4 > kMaxBandBytes)
            return {};
    }

    // libtiff hands out associated (premultiplied) alpha, and so the averages are.
    QImage out(int(tw), int(th), QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return {};
    std::vector<uint32_t> raster(size_t(w) * bandRows);
    // Output column x averages the stored columns [span[x], span[x + 1]); the spans are
    // contiguous and in order, so a row is summed span by span in registers.
    std::vector<uint32_t> span(size_t(tw) + 1);
    for (uint32_t x = 0; x <= tw; ++x)
        span[x] = uint32_t((uint64_t(x) * w + tw - 1) / tw);
    std::vector<uint64_t> sums(size_t(tw) * 4, 0); // r, g, b, a per output column
    uint64_t rowsSummed = 0;
    int row = -1;

    auto flush = [&]() {
        if (row < 0)
            return;
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(row));
        for (uint32_t x = 0; x < tw; ++x) {
            const uint64_t* s = &sums[size_t(x) * 4];
            const uint64_t n = std::max<uint64_t>(uint64_t(span[x + 1] - span[x]) * rowsSummed, 1);
            line[x] = qRgba(int(s[0] / n), int(s[1] / n), int(s[2] / n), int(s[3] / n));
        }
        std::fill(sums.begin(), sums.end(), 0);
        rowsSummed = 0;
    };

    for (uint32_t y0 = 0; y0 < h; y0 += bandRows) {
        const uint32_t rows = std::min(bandRows, h - y0);
        rgba.row_offset = int(y0);
        rgba.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba, raster.data(), w, rows))
            return {};
        for (uint32_t r = 0; r < rows; ++r) {
            // The output row whose stored rows [ceil(t h / th), ceil((t + 1) h / th)) hold y.
            const int target = int(std::min<uint64_t>(uint64_t(y0 + r) * th / h, th - 1));
            if (target != row) {
                flush();
                row = target;
            }
            const uint32_t* src = raster.data() + size_t(r) * w;
            for (uint32_t x = 0; x < tw; ++x) {
                uint64_t red = 0, green = 0, blue = 0, alpha = 0;
                for (uint32_t i = span[x]; i < span[x + 1]; ++i) {
                    const uint32_t p = src[i];
                    red += TIFFGetR(p);
                    green += TIFFGetG(p);
                    blue += TIFFGetB(p);
                    alpha += TIFFGetA(p);
                }
                uint64_t* s = &sums[size_t(x) * 4];
                s[0] += red;
                s[1] += green;
                s[2] += blue;
                s[3] += alpha;
            }
            ++rowsSummed;
        }
    }
    flush();
    return oriented(std::move(out), rgba.orientation);
}

} // namespace

CappedImage readCappedImage(const QString& path, int maxSide)
{
    CappedImage result;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxSide || size.height() > maxSide)) {
        const double k = double(maxSide) / std::max(size.width(), size.height());
        const QSize shown(int(size.width() * k), int(size.height() * k));
        result.scale = k;
        const QByteArray format = reader.format();
        if (format == "tiff" || format == "tif") {
            // Qt's TIFF reader decodes at full size, above its allocation limit for a survey's
            // orthophoto; read it scaled instead.
            result.image = readTiffAveraged(path, maxSide, result.scale);
            return result;
        }
        reader.setScaledSize(shown);
    }
    const AllocationLimitForRead limit(size.isValid() ? size : QSize());
    result.image = reader.read();
    return result;
}
