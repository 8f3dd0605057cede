// The orthophoto: "dom.tif" (baseline RGB TIFF, uncompressed strips, with the GeoTIFF pixel
// scale, tie point and CRS key), "dom.tfw" (world file) and "dom.prj" (projection text).
#include "ground_products.h"

#include "ground_geodesy.h"
#include "ground_sampling.h"
#include "product_files.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fs = std::filesystem;

namespace corva {

namespace {

constexpr uint32_t kStripTarget = 65536; // bytes per strip, about

enum TiffType : uint16_t { kShort = 3, kLong = 4, kRational = 5, kDouble = 12 };

struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::string data; // the value's bytes; up to 4 sit in the entry, longer ones behind the directory
};

IfdEntry shortEntry(uint16_t tag, std::vector<uint16_t> values)
{
    ByteBuffer b;
    for (auto v : values)
        b.u16(v);
    return {tag, kShort, static_cast<uint32_t>(values.size()), b.take()};
}

IfdEntry longEntry(uint16_t tag, const std::vector<uint32_t>& values)
{
    ByteBuffer b;
    for (auto v : values)
        b.u32(v);
    return {tag, kLong, static_cast<uint32_t>(values.size()), b.take()};
}

IfdEntry doubleEntry(uint16_t tag, std::vector<double> values)
{
    ByteBuffer b;
    for (auto v : values)
        b.f64(v);
    return {tag, kDouble, static_cast<uint32_t>(values.size()), b.take()};
}

IfdEntry rationalEntry(uint16_t tag, uint32_t num, uint32_t den)
{
    ByteBuffer b;
    b.u32(num);
    b.u32(den);
    return {tag, kRational, 1, b.take()};
}

} // namespace

double orthoPixelSize(const GroundArea& area)
{
    const double finest = std::max(area.maxEast - area.minEast, area.maxNorth - area.minNorth) / kMaxOrthoSide;
    if (area.orthoMetresPerPixel > 0)
        return std::max(area.orthoMetresPerPixel, finest);
    // Whole centimetres for the automatic choice, so the world file carries round numbers.
    return std::max(0.01, std::ceil(finest * 100.0 - 1e-9) / 100.0);
}

bool writeOrthophoto(const GroundArea& area, const std::string& workingDir, const ProductCallbacks& callbacks,
                     std::string* error)
{
    if (!isValidGroundArea(area, error))
        return false;
    WorkTicker ticker(callbacks);
    const double gsd = orthoPixelSize(area);
    const int width = std::max(1, static_cast<int>(std::ceil((area.maxEast - area.minEast) / gsd - 1e-9)));
    const int height = std::max(1, static_cast<int>(std::ceil((area.maxNorth - area.minNorth) / gsd - 1e-9)));
    // The image starts at the extent's north-west corner; its last row and column may reach
    // a little past the extent.
    const GroundRect rect{area.minEast, area.maxNorth - height * gsd, area.minEast + width * gsd, area.maxNorth};
    const fs::path folder = fs::path(workingDir) / "output" / "images";

    std::string wkt = area.projectionWkt;
    if (wkt.empty())
        transverseMercatorForEpsg(area.epsg, nullptr, &wkt);
    const std::string world = formatNumber(gsd) + "\n0\n0\n" + formatNumber(-gsd) + "\n"
                              + formatNumber(rect.west + gsd / 2) + "\n" + formatNumber(rect.north - gsd / 2) + "\n";

    const uint32_t rowBytes = static_cast<uint32_t>(width) * 3;
    const uint32_t rowsPerStrip = std::clamp<uint32_t>(kStripTarget / rowBytes, 1, static_cast<uint32_t>(height));
    const uint32_t strips = (static_cast<uint32_t>(height) + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<uint32_t> stripCounts(strips), stripOffsets(strips);
    for (uint32_t s = 0; s < strips; ++s)
        stripCounts[s] = std::min(rowsPerStrip, static_cast<uint32_t>(height) - s * rowsPerStrip) * rowBytes;

    std::vector<IfdEntry> entries = {
        longEntry(256, {static_cast<uint32_t>(width)}),
        longEntry(257, {static_cast<uint32_t>(height)}),
        shortEntry(258, {8, 8, 8}),
        shortEntry(259, {1}),        // no compression
        shortEntry(262, {2}),        // RGB
        longEntry(273, stripOffsets), // filled in below
        shortEntry(277, {3}),
        longEntry(278, {rowsPerStrip}),
        longEntry(279, stripCounts),
        rationalEntry(282, 72, 1),
        rationalEntry(283, 72, 1),
        shortEntry(284, {1}),        // chunky
        shortEntry(296, {2}),        // inch
        doubleEntry(33550, {gsd, gsd, 0}),
        doubleEntry(33922, {0, 0, 0, rect.west, rect.north, 0}),
    };
    if (area.epsg > 0 && area.epsg <= 32767)
        entries.push_back(shortEntry(34735, {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1,
                                             static_cast<uint16_t>(area.epsg)}));

    // Layout: header, directory, the values too long for their entries, then the strips.
    const uint32_t ifdSize = static_cast<uint32_t>(2 + 12 * entries.size() + 4);
    auto layout = [&](std::vector<uint32_t>* valueOffsets) {
        uint32_t at = 8 + ifdSize;
        valueOffsets->clear();
        for (const auto& e : entries) {
            valueOffsets->push_back(at);
            if (e.data.size() > 4)
                at += static_cast<uint32_t>((e.data.size() + 1) & ~std::size_t(1));
        }
        return at;
    };
    std::vector<uint32_t> valueOffsets;
    uint32_t dataStart = layout(&valueOffsets);
    if (static_cast<uint64_t>(dataStart) + static_cast<uint64_t>(rowBytes) * height > 0xFFFFFFF0ull) {
        setError(error, "the orthophoto would not fit a TIFF file");
        return false;
    }
    for (uint32_t s = 0, at = dataStart; s < strips; ++s) {
        stripOffsets[s] = at;
        at += stripCounts[s];
    }
    entries[5] = longEntry(273, stripOffsets);

    ByteBuffer head;
    head.bytes("II");
    head.u16(42);
    head.u32(8);
    head.u16(static_cast<uint16_t>(entries.size()));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& e = entries[k];
        head.u16(e.tag);
        head.u16(e.type);
        head.u32(e.count);
        if (e.data.size() <= 4) {
            std::string inline4 = e.data;
            inline4.resize(4, '\0');
            head.bytes(inline4);
        } else {
            head.u32(valueOffsets[k]);
        }
    }
    head.u32(0); // no further directory
    for (const auto& e : entries) {
        if (e.data.size() > 4) {
            head.bytes(e.data);
            head.padTo(2, '\0');
        }
    }

    AtomicFile tif;
    if (!tif.open(folder / "dom.tif", error))
        return false;
    // Rendered a strip at a time so a large orthophoto never sits in memory whole.
    bool written = tif.write(head.str());
    for (uint32_t s = 0; s < strips && written; ++s) {
        const int firstRow = static_cast<int>(s * rowsPerStrip);
        const int rowCount = static_cast<int>(stripCounts[s] / rowBytes);
        const GroundRect band{rect.west, rect.north - (firstRow + rowCount) * gsd, rect.east, rect.north - firstRow * gsd};
        const auto pixels = renderGroundImage(area, band, width, rowCount);
        if (!ticker.tick(0.98 * (s + 1) / strips)) {
            setError(error, "stopped");
            return false;
        }
        written = tif.write(pixels.data(), pixels.size());
    }
    if (!written)
        return tif.commit(error); // fails, naming the file, and removes the temporary
    // The world file and projection text change only once the new image is complete, and the
    // image appears last, so "dom.tif" never stands beside another image's georeference.
    if (!writeFileAtomically(folder / "dom.tfw", world, error))
        return false;
    if (wkt.empty()) {
        // No projection text for this CRS: an earlier one would misplace the new image.
        std::error_code ec;
        fs::remove(folder / "dom.prj", ec);
    } else if (!writeFileAtomically(folder / "dom.prj", wkt, error)) {
        return false;
    }

    if (!tif.commit(error))
        return false;
    ticker.finish();
    return true;
}

} // namespace corva
