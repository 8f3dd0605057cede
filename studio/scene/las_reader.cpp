/*
 * Decodes LAS records into six floats a point: x, y, z, r, g, b. After the header checks, a first
 * pass thins the records, stores their raw integer coordinates and tracks the extremes. Those
 * extremes decide the origin, and a second pass turns the integers into float offsets from it
 * while building the bounding box. Height colouring comes last because it needs that box.
 */
#include "scene/las_reader.h"

#include "scene/byte_order.h"
#include "scene/data_origin.h"
#include "scene/file_bytes.h"
#include "scene/float_buffer.h"
#include "scene/reader_errors.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace scene {

namespace {

constexpr qint64 kFullHeader = 375;
constexpr qint64 kMinHeader = 227;
// Guarantees that the twelve coordinate bytes lie inside each record and that the division by
// record length is never by zero.
constexpr std::uint16_t kMinRecordLength = 20;
constexpr float kGrey = 0.8f;

// Byte offset of red in a record, with green and blue in the next two 16-bit words; -1 selects
// colouring by height.
int colourOffset(int format)
{
    switch (format) {
    case 2:
        return 20;
    case 3:
        return 28;
    case 7:
    case 8:
        return 30;
    default:
        return -1;
    }
}

// Highest red, then yellow, green, cyan, lowest blue.
void applyHeightRamp(PointCloudData& cloud)
{
    const float zMin = cloud.bboxMin[2];
    // The lower bound keeps a flat cloud from dividing by zero; its points all get q = 0 and come
    // out blue.
    const float range = std::max(cloud.bboxMax[2] - zMin, 1e-6f);
    float* p = cloud.points.data();
    const qsizetype n = cloud.points.size() / 6;
    for (qsizetype i = 0; i < n; ++i, p += 6) {
        const float q = (p[2] - zMin) / range;
        const float t = q >= 1.f ? 1.f : q > 0.f ? q : 0.f; // also 0 for NaN
        // s falls from 4 at the bottom to 0 at the top; its whole part picks the colour band and f
        // the place within it. For t = 0.625, s = 1.5, so k = 1, f = 0.5 and the colour is (0.5,
        // 1, 0).
        const float s = 4.f * (1.f - t);
        const int k = static_cast<int>(s);
        const float f = s - static_cast<float>(k);
        float r = 0, g = 0, b = 0;
        switch (k) {
        case 0: r = 1; g = f; b = 0; break;
        case 1: r = 1 - f; g = 1; b = 0; break;
        case 2: r = 0; g = 1; b = f; break;
        case 3: r = 0; g = 1 - f; b = 1; break;
        default: r = 0; g = 0; b = 1; break;
        }
        p[3] = r;
        p[4] = g;
        p[5] = b;
    }
}

// The empty cloud the reader gives up with, saying why.
PointCloudData failedCloud(const QString& reason)
{
    PointCloudData cloud;
    cloud.error = reason;
    return cloud;
}

} // namespace

PointCloudData readLasPoints(const QString& path, int budget)
{
    const FileBytes file(path);
    if (!file.ok())
        return failedCloud(cannotOpenFileText());
    return readLasPointsFromBytes(file.bytes(), budget);
}

PointCloudData readLasPointsFromBytes(QByteArrayView bytes, int budget)
{
    PointCloudData cloud;
    // Gives an empty cloud without an error text, and keeps the later division by budget from
    // being by zero.
    if (budget < 1)
        return cloud;
    unsigned char header[kFullHeader] = {};
    const qint64 got = std::min<qint64>(bytes.size(), kFullHeader);
    if (got < kMinHeader)
        return failedCloud(QStringLiteral("LAS 文件头不完整"));
    std::memcpy(header, bytes.data(), static_cast<std::size_t>(got));
    if (got < kMinHeader || std::memcmp(header, "LASF", 4) != 0)
        return failedCloud(QStringLiteral("不是 LAS 文件"));

    const int versionMinor = header[25];
    const std::uint64_t dataOffset = loadLe32(header + 96);
    const int format = header[104] & 0x3F;
    const std::uint16_t recordLength = loadLe16(header + 105);
    std::uint64_t count = loadLe32(header + 107);
    const double scale[3] = {loadLeF64(header + 131), loadLeF64(header + 139), loadLeF64(header + 147)};
    const double offset[3] = {loadLeF64(header + 155), loadLeF64(header + 163), loadLeF64(header + 171)};
    // LAS 1.4 keeps a 64-bit count at byte 247 for files whose old 32-bit count is 0; it is read
    // only when the full header was there to copy.
    if (versionMinor >= 4 && count == 0 && got == kFullHeader)
        count = loadLe64(header + 247);
    if (recordLength < kMinRecordLength)
        return failedCloud(QStringLiteral("LAS 点记录长度无效"));
    // A scale or offset that is not finite places no point; nor does one that would put a
    // record's coordinate beyond what a float holds.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(scale[i]) || !std::isfinite(offset[i])
            || 2147483648.0 * std::fabs(scale[i]) + std::fabs(offset[i]) > double(FLT_MAX))
            return failedCloud(QStringLiteral("LAS 坐标比例或偏移无效"));

    // Point data past the end of the file holds nothing; a count larger than the file holds
    // is cut to the records that are there.
    const std::uint64_t fileSize = static_cast<std::uint64_t>(bytes.size());
    // Must come before the subtraction below, which is unsigned and would wrap.
    if (dataOffset >= fileSize)
        return failedCloud(QStringLiteral("LAS 文件没有点数据"));
    // Whole records only; a partial one at the end is dropped by the division.
    const std::uint64_t present = (fileSize - dataOffset) / recordLength;
    if (count == 0)
        count = present;
    if (count == 0)
        return failedCloud(QStringLiteral("LAS 文件没有点数据"));
    count = std::min(count, present);

    // Integer division lets the result exceed the budget, though it stays below twice that: 2500
    // records with budget 1000 give step 2 and 1250 points.
    const std::uint64_t step = std::max<std::uint64_t>(1, count / static_cast<std::uint64_t>(budget));
    const std::uint64_t kept = (count + step - 1) / step;
    cloud.points = uninitializedFloatList(static_cast<qsizetype>(kept * 6));
    if (cloud.points.isEmpty())
        return failedCloud(outOfMemoryText());

    const int colourAt = colourOffset(format);
    // A record too short for its six colour bytes is not read for colour, and its point stays
    // grey.
    const bool hasColour = colourAt >= 0 && colourAt + 6 <= recordLength;
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data()) + dataOffset;
    float* out = cloud.points.data();
    float* const outEnd = out + cloud.points.size();
    // The kept records' raw coordinates wait in their float slots until the origin is known.
    std::int32_t rawLo[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
    std::int32_t rawHi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (std::uint64_t k = 0; k < count && out < outEnd; k += step) {
        const unsigned char* rec = data + k * recordLength;
        float r = kGrey, g = kGrey, b = kGrey;
        if (hasColour) {
            const std::uint16_t cr = loadLe16(rec + colourAt);
            const std::uint16_t cg = loadLe16(rec + colourAt + 2);
            const std::uint16_t cb = loadLe16(rec + colourAt + 4);
            // Chosen for each point: if no channel exceeds 255 they are taken as 8-bit values, so
            // 255 gives 1.0; otherwise 65535 does.
            const float div = (cr > 255 || cg > 255 || cb > 255) ? 65535.f : 255.f;
            r = cr / div;
            g = cg / div;
            b = cb / div;
        }
        for (int a = 0; a < 3; ++a) {
            const std::int32_t v = loadLeI32(rec + 4 * a);
            rawLo[a] = std::min(rawLo[a], v);
            rawHi[a] = std::max(rawHi[a], v);
            // Copies the bits instead of converting, since a float would round 16777217 to
            // 16777216.
            std::memcpy(out + a, &v, sizeof v);
        }
        out[3] = r;
        out[4] = g;
        out[5] = b;
        out += 6;
    }
    cloud.points.resize(out - cloud.points.data());
    if (cloud.points.isEmpty())
        return failedCloud(QStringLiteral("LAS 文件没有点数据"));

    DoubleBox box;
    for (int a = 0; a < 3; ++a) {
        // Both extremes go in because a negative scale swaps them: raw 100 and 200 at scale -0.01
        // become -1 and -2.
        box.add(a, rawLo[a] * scale[a] + offset[a]);
        box.add(a, rawHi[a] * scale[a] + offset[a]);
    }
    chooseOrigin(box, cloud.origin);
    bool first = true;
    // `out` still marks the end of the first pass, so the list's buffer must not move between the
    // passes.
    for (float* p = cloud.points.data(); p != out; p += 6) {
        float xyz[3];
        for (int a = 0; a < 3; ++a) {
            std::int32_t v;
            std::memcpy(&v, p + a, sizeof v);
            // The origin is subtracted in double before narrowing: 5000000.12 as a float is
            // 5000000, while its offset from an origin of 5000000 keeps the 0.12.
            xyz[a] = static_cast<float>(v * scale[a] + offset[a] - cloud.origin[a]);
            p[a] = xyz[a];
        }
        for (int a = 0; a < 3; ++a) {
            if (first) {
                cloud.bboxMin[a] = cloud.bboxMax[a] = xyz[a];
            } else {
                cloud.bboxMin[a] = std::min(cloud.bboxMin[a], xyz[a]);
                cloud.bboxMax[a] = std::max(cloud.bboxMax[a], xyz[a]);
            }
        }
        first = false;
    }
    // Tests the format rather than hasColour, so grey points from short records are not
    // recoloured.
    if (colourAt < 0)
        applyHeightRamp(cloud);
    return cloud;
}

} // namespace scene
