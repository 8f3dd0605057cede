// The point cloud as LAS 1.2, point format 2 (with RGB), coordinates in the output CRS.
#include "ground_products.h"

#include "ground_sampling.h"
#include "product_files.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fs = std::filesystem;

namespace corva {

namespace {

constexpr uint32_t kHeaderSize = 227;
// Three 4-byte coordinates, a 2-byte intensity, four single bytes, a 2-byte source and three
// 2-byte colours make 26; the point loop must write exactly that much per point.
constexpr uint16_t kRecordLength = 26;
constexpr uint8_t kPointFormat = 2;
constexpr double kScale = 0.001;
constexpr double kMaxPoints = 250000;
constexpr double kFinestSpacing = 0.1;

bool isGeographicEpsg(int epsg) { return epsg == 4326 || epsg == 4490 || epsg == 4214 || epsg == 4610; }

// The CRS as a GeoTIFF key directory, the way LAS readers expect it; none for a code that
// does not fit a key.
std::string geoKeyDirectory(int epsg)
{
    // Key values are 16-bit, so other codes give an empty text and the file then carries no
    // projection record.
    if (epsg <= 0 || epsg > 32767)
        return {};
    ByteBuffer keys;
    const bool geographic = isGeographicEpsg(epsg);
    // After the header row, each row is key, location, count and value; location 0 means the value
    // sits in the row itself. Keys must stay in ascending order. Model type 1 is projected, with
    // metres (9001); 2 is geographic, with degrees (9102).
    const uint16_t entries[][4] = {
        {1, 1, 0, 3},                                              // version 1.1.0, three keys
        {1024, 0, 1, static_cast<uint16_t>(geographic ? 2 : 1)},    // model type
        {static_cast<uint16_t>(geographic ? 2048 : 3072), 0, 1, static_cast<uint16_t>(epsg)},
        {static_cast<uint16_t>(geographic ? 2054 : 3076), 0, 1, static_cast<uint16_t>(geographic ? 9102 : 9001)},
    };
    for (const auto& e : entries)
        for (uint16_t v : e)
            keys.u16(v);
    return keys.take();
}

// Whole millimetres from the offset. Subtracting the offset keeps the result within int32: 100 km
// away is 100,000,000, while the type ends near 2,147 million.
int32_t quantise(double value, double offset)
{
    return static_cast<int32_t>(std::llround((value - offset) / kScale));
}

} // namespace

bool writeLasProduct(const GroundArea& area, const std::string& workingDir, const ProductCallbacks& callbacks,
                     std::string* error)
{
    if (!isValidGroundArea(area, error))
        return false;
    WorkTicker ticker(callbacks);
    const GroundRect rect = extentOf(area);

    // A jittered grid over the extent: dense enough to read as a surface, bounded in size.
    const double spacing = std::max(std::sqrt(rect.width() * rect.height() / kMaxPoints), kFinestSpacing);
    // Truncation rounds the counts down. A 300 by 200 m rectangle gives a spacing of 0.49, 612
    // columns and 408 rows, so 249,696 points; the steps below are then stretched to fill the
    // rectangle exactly.
    const int columns = std::max(1, static_cast<int>(rect.width() / spacing));
    const int rows = std::max(1, static_cast<int>(rect.height() / spacing));
    const double stepX = rect.width() / columns, stepY = rect.height() / rows;
    double low, high;
    groundHeightRange(area, &low, &high);
    const double offX = std::floor(rect.west), offY = std::floor(rect.south), offZ = std::floor(low);

    ByteBuffer records;
    // Starting inverted lets the first point set both ends; there is at least one, as columns and
    // rows are at least 1.
    int32_t minX = std::numeric_limits<int32_t>::max(), minY = minX, minZ = minX;
    int32_t maxX = std::numeric_limits<int32_t>::min(), maxY = maxX, maxZ = maxX;
    uint32_t count = 0;
    for (int j = 0; j < rows; ++j) {
        // Stopping here leaves no partial product, since this function opens no file until the
        // loop is done.
        if (j % 32 == 0 && !ticker.tick(0.9 * j / rows)) {
            setError(error, "stopped");
            return false;
        }
        for (int i = 0; i < columns; ++i) {
            // Deterministic jitter within the cell keeps the cloud from looking like a lattice.
            const uint32_t h = static_cast<uint32_t>(i) * 2654435761u ^ static_cast<uint32_t>(j) * 2246822519u;
            // Offsets reach 0.4 of a cell to either side, so a point stays between 0.1 and 0.9 of
            // its own cell and inside the rectangle.
            const double jx = ((h & 0xffff) / 65535.0 - 0.5) * 0.8, jy = (((h >> 16) & 0xffff) / 65535.0 - 0.5) * 0.8;
            const double east = rect.west + (i + 0.5 + jx) * stepX;
            const double north = rect.south + (j + 0.5 + jy) * stepY;
            const double height = groundHeightAt(area, east, north);
            const GroundColour c = groundColourAt(area, east, north);
            const int32_t x = quantise(east, offX), y = quantise(north, offY), z = quantise(height, offZ);
            // Taken from the quantised values, so the header's bounds agree with the stored
            // points.
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
            minZ = std::min(minZ, z), maxZ = std::max(maxZ, z);
            records.i32(x);
            records.i32(y);
            records.i32(z);
            // Multiplying by 257 stretches 8 bits to 16: 255 becomes 65535.
            records.u16(static_cast<uint16_t>((c.r * 299 + c.g * 587 + c.b * 114) / 1000 * 257)); // intensity
            records.u8(0x09);  // return 1 of 1
            records.u8(2);     // ground
            records.u8(0);     // scan angle
            records.u8(0);     // user data
            records.u16(0);    // point source
            records.u16(static_cast<uint16_t>(c.r * 257));
            records.u16(static_cast<uint16_t>(c.g * 257));
            records.u16(static_cast<uint16_t>(c.b * 257));
            ++count;
        }
    }

    const std::string keys = geoKeyDirectory(area.epsg);
    // The record's own header takes 54 bytes (2 + 16 + 2 + 2 + 32). With 32 bytes of keys the
    // points start at 227 + 86 = 313.
    const uint32_t vlrBytes = keys.empty() ? 0 : static_cast<uint32_t>(54 + keys.size());
    // Built after the points because it holds their count and bounds. Fields go out in the fixed
    // LAS 1.2 order and must total 227 bytes.
    ByteBuffer header;
    header.bytes("LASF");
    header.u16(0);               // file source
    header.u16(0);               // global encoding
    header.fixedText({}, 16);    // project GUID
    header.u8(1);
    header.u8(2);
    header.fixedText("OTHER", 32);
    header.fixedText("Tessaly corva", 32);
    header.u16(0);               // creation day and year left unset: the same area gives the same bytes
    header.u16(0);
    header.u16(kHeaderSize);
    header.u32(kHeaderSize + vlrBytes);
    header.u32(keys.empty() ? 0 : 1);
    header.u8(kPointFormat);
    header.u16(kRecordLength);
    header.u32(count);
    header.u32(count);           // all first returns
    for (int r = 0; r < 4; ++r)
        header.u32(0);
    for (int a = 0; a < 3; ++a)
        header.f64(kScale);
    header.f64(offX);
    header.f64(offY);
    header.f64(offZ);
    // LAS stores the maximum before the minimum for each axis.
    header.f64(maxX * kScale + offX);
    header.f64(minX * kScale + offX);
    header.f64(maxY * kScale + offY);
    header.f64(minY * kScale + offY);
    header.f64(maxZ * kScale + offZ);
    header.f64(minZ * kScale + offZ);
    if (!keys.empty()) {
        header.u16(0);
        header.fixedText("LASF_Projection", 16);
        header.u16(34735);
        header.u16(static_cast<uint16_t>(keys.size()));
        header.fixedText("GeoTIFF GeoKeyDirectoryTag", 32);
        header.bytes(keys);
    }

    StagedFolder folder(fs::path(workingDir) / "output" / "pointcloud" / "las");
    if (!folder.create(error))
        return false;
    AtomicFile file;
    if (!file.open(folder.path() / "pointcloud.las", error))
        return false;
    file.write(header.str());
    file.write(records.str());
    // The file has to be complete in the staged folder before that folder is handed to
    // commitStagedProduct.
    if (!file.commit(error))
        return false;
    return commitStagedProduct(folder, ticker, error);
}

} // namespace corva
