/*
 * Turns an AtSolution into a little-endian binary result or an XML exchange document, and reads
 * the binary form back. The order of the writer's calls is the binary format, and the reader
 * repeats it field by field, so a change to one needs the same change in the other. Reading goes
 * through a cursor whose failure flag sticks, which lets a run of fields be read first and checked
 * once. The reader also takes georeference modes that the writer does not emit, and applies their
 * transform and offset as it goes.
 */
#include "at_result_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace corva {
namespace {

constexpr char kMagic[8] = {'V', 'O', 'R', 'N', 'H', 'E', 'A', 'D'};
constexpr int kMaxCameras = 100000;
constexpr int kMaxPhotos = 10000000;
constexpr std::uint32_t kMaxPoints = 500000000u;

// Appends fixed-width values to `out`, lowest byte first whatever the machine's own byte order,
// with no padding between fields. For example i32(258) appends the bytes 2, 1, 0, 0.
class ByteWriter {
public:
    void i32(std::int32_t v)
    {
        const auto u = static_cast<std::uint32_t>(v);
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
    }
    void f64(double v)
    {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int k = 0; k < 8; ++k)
            out.push_back(static_cast<char>((u >> (8 * k)) & 0xFF));
    }
    void u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
    void bytes(std::string_view b) { out.append(b.data(), b.size()); }
    void zeros(std::size_t n) { out.append(n, '\0'); }
    std::string out;
};

// Reads what ByteWriter writes. Once a read asks for more than is left, `ok` turns false and stays
// so, and later numeric reads return zero without advancing. A zero therefore means something only
// while `ok` holds.
class ByteCursor {
public:
    explicit ByteCursor(std::string_view b) : data(b) {}
    bool ok = true;
    bool take(std::size_t n, std::string_view& part)
    {
        // `pos` never exceeds the size, so the subtraction cannot wrap, whereas `pos + n` could
        // for a huge `n`. With 10 bytes and `pos` at 8, a request for 4 fails and `pos` stays at
        // 8.
        if (!ok || data.size() - pos < n) {
            ok = false;
            return false;
        }
        part = data.substr(pos, n);
        pos += n;
        return true;
    }
    std::int32_t i32()
    {
        std::string_view p;
        if (!take(4, p))
            return 0;
        std::uint32_t u = 0;
        for (int k = 0; k < 4; ++k)
            u |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[k])) << (8 * k);
        return static_cast<std::int32_t>(u);
    }
    double f64()
    {
        std::string_view p;
        if (!take(8, p))
            return 0;
        std::uint64_t u = 0;
        for (int k = 0; k < 8; ++k)
            u |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])) << (8 * k);
        double v;
        std::memcpy(&v, &u, 8);
        return v;
    }
    std::uint8_t u8()
    {
        std::string_view p;
        return take(1, p) ? static_cast<std::uint8_t>(p[0]) : 0;
    }
    void skip(std::size_t n)
    {
        std::string_view p;
        take(n, p);
    }
    std::size_t remaining() const { return data.size() - pos; }

private:
    std::string_view data;
    std::size_t pos = 0;
};

// Seventeen significant digits are enough for a finite double to be read back as the same value.
std::string num(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string xmlEscape(const std::string& s)
{
    std::string r;
    for (char c : s) {
        switch (c) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '"': r += "&quot;"; break;
        default: r += c;
        }
    }
    return r;
}

} // namespace

// A block without cameras or photographs still encodes, but decodeAtBinary refuses it, since it
// wants at least one of each.
std::string encodeAtBinary(const AtSolution& s)
{
    ByteWriter w;
    w.bytes(std::string_view(kMagic, 8));
    w.u8(1); // format revision
    // The text is padded with zero bytes to 192, which the decoder skips unread. With the magic
    // and the revision byte before it, the camera count lies at offset 201.
    std::string block = "corva stand-in triangulation";
    block.resize(192, '\0');
    w.bytes(block);
    w.i32(static_cast<std::int32_t>(s.cameras.size()));
    for (const AtCamera& c : s.cameras) {
        w.i32(c.id);
        w.f64(c.focalPx);
        w.f64(c.focalPx); // the focal length along y
        w.f64(c.cx);
        w.f64(c.cy);
        w.f64(c.k1);
        w.f64(c.k2);
        w.f64(c.k3);
        w.f64(c.p1);
        w.f64(c.p2);
        w.f64(1.0); // pixel aspect
        w.i32(c.width);
        w.i32(c.height);
    }
    w.i32(0); // georeference: the local east-north-up frame about the origin
    w.f64(s.originLat);
    w.f64(s.originLon);
    w.f64(0.0);
    w.f64(0.0); // offset
    w.f64(0.0);
    w.f64(0.0);
    w.i32(static_cast<std::int32_t>(s.photos.size()));
    for (const AtPose& p : s.photos) {
        w.i32(p.id);
        const std::string key = std::to_string(p.id);
        w.i32(static_cast<std::int32_t>(key.size()));
        w.bytes(key);
        w.i32(static_cast<std::int32_t>(p.imagePath.size()));
        w.bytes(p.imagePath);
        w.i32(p.cameraIndex);
        const auto& R = p.rotation;
        for (int r = 0; r < 3; ++r) {
            // The fourth column of the pose is t = -R * centre, so that R * X + t equals R * (X -
            // centre). With the identity rotation and centre (10, 20, 30) the column is (-10, -20,
            // -30).
            const double t = -(R[3 * r] * p.centre[0] + R[3 * r + 1] * p.centre[1] + R[3 * r + 2] * p.centre[2]);
            w.f64(R[3 * r]);
            w.f64(R[3 * r + 1]);
            w.f64(R[3 * r + 2]);
            w.f64(t);
        }
        // Two reserved doubles, then the GNSS prior; the extension holds the RTK state and
        // the prior's accuracy.
        w.zeros(16);
        w.f64(p.prior[0]);
        w.f64(p.prior[1]);
        w.f64(p.prior[2]);
        // Non-zero announces the extension; the decoder reads the next six fields only then.
        w.i32(1);
        w.i32(p.rtkFlag);
        w.i32(0);
        w.f64(p.sigma[0]);
        w.f64(p.sigma[1]);
        w.f64(p.sigma[2]);
        w.f64(0.0);
    }
    w.i32(static_cast<std::int32_t>(s.points.size()));
    std::size_t observations = 0;
    for (const AtPoint& pt : s.points) {
        w.f64(pt.xyz[0]);
        w.f64(pt.xyz[1]);
        w.f64(pt.xyz[2]);
        w.u8(pt.rgb[0]);
        w.u8(pt.rgb[1]);
        w.u8(pt.rgb[2]);
        observations += pt.measurements.size();
    }
    w.i32(static_cast<std::int32_t>(observations));
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        for (const AtMeasurement& m : s.points[i].measurements) {
            w.i32(m.photoIndex);
            w.i32(static_cast<std::int32_t>(i));
            w.f64(m.x);
            w.f64(m.y);
        }
    }
    return w.out;
}

// `out` is cleared first and filled as reading goes on, so after a false return it may hold part
// of a block. The camera, point and observation counts are checked against the bytes still left
// before they are relied on.
bool decodeAtBinary(std::string_view bytes, AtSolution& out)
{
    out = AtSolution {};
    ByteCursor c(bytes);
    std::string_view magic;
    if (!c.take(9, magic) || std::memcmp(magic.data(), kMagic, 8) != 0)
        return false;
    c.skip(192);
    const std::int32_t cameras = c.i32();
    // A camera record is 92 bytes: three 4-byte integers and ten doubles. Dividing what is left
    // avoids an overflowing product; 200 bytes left allow two cameras. After this test the loop
    // cannot run out of bytes.
    if (!c.ok || cameras < 1 || cameras > kMaxCameras || c.remaining() / 92 < static_cast<std::size_t>(cameras))
        return false;
    for (int i = 0; i < cameras; ++i) {
        AtCamera cam;
        cam.id = c.i32();
        cam.focalPx = c.f64();
        c.f64();
        cam.cx = c.f64();
        cam.cy = c.f64();
        cam.k1 = c.f64();
        cam.k2 = c.f64();
        cam.k3 = c.f64();
        cam.p1 = c.f64();
        cam.p2 = c.f64();
        c.f64();
        cam.width = c.i32();
        cam.height = c.i32();
        out.cameras.push_back(cam);
    }
    const std::int32_t mode = c.i32();
    double s = 1, M[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, T[3] = {0, 0, 0};
    if (mode == 0 || mode == 1) {
        out.originLat = c.f64();
        out.originLon = c.f64();
        c.f64();
        if (mode == 1) {
            s = c.f64();
            for (double& m : M)
                m = c.f64();
            for (double& t : T)
                t = c.f64();
        }
    } else if (mode == 3) {
        const std::int32_t kind = c.i32();
        if (kind == 1) {
            c.i32();
        } else {
            const auto n = static_cast<std::uint32_t>(c.i32());
            if (n > 1000000u)
                return false;
            c.skip(n);
        }
    } else {
        return false;
    }
    // Braced initialisers are evaluated left to right, so the three reads follow the file's order;
    // function arguments would not promise that.
    const double off[3] = {c.f64(), c.f64(), c.f64()};
    // Moves a stored position: s * M * p + T in mode 1 alone, then the offset in each mode. With s
    // = 2, M the identity, T = (1, 0, 0) and offset (0, 0, 5), (1, 1, 1) becomes (3, 2, 7). `q`
    // keeps the old values, which each row needs while `p` is overwritten.
    auto place = [&](std::array<double, 3>& p) {
        if (mode == 1) {
            const double q[3] = {p[0], p[1], p[2]};
            for (int r = 0; r < 3; ++r)
                p[r] = s * (M[3 * r] * q[0] + M[3 * r + 1] * q[1] + M[3 * r + 2] * q[2]) + T[r];
        }
        for (int r = 0; r < 3; ++r)
            p[r] += off[r];
    };
    const std::int32_t photos = c.i32();
    if (!c.ok || photos < 1 || photos > kMaxPhotos)
        return false;
    for (int i = 0; i < photos; ++i) {
        AtPose p;
        const std::int32_t number = c.i32();
        const auto keyLen = static_cast<std::uint32_t>(c.i32());
        std::string_view key, path;
        if (!c.ok || keyLen > 4096u || !c.take(keyLen, key))
            return false;
        const auto pathLen = static_cast<std::uint32_t>(c.i32());
        if (!c.ok || pathLen > 32768u || !c.take(pathLen, path))
            return false;
        p.id = number;
        // The textual key replaces the number when it parses to its end as a decimal that fits an
        // int: "17" gives id 17, while "17a" or an empty key keeps `number`.
        if (!key.empty() && key.size() < 11) {
            char* end = nullptr;
            const std::string k(key);
            const long v = std::strtol(k.c_str(), &end, 10);
            if (*end == '\0' && v >= -2147483647L && v <= 2147483647L)
                p.id = static_cast<int>(v);
        }
        p.imagePath.assign(path.data(), path.size());
        p.cameraIndex = c.i32();
        double m[12];
        for (double& v : m)
            v = c.f64();
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                p.rotation[3 * r + k] = m[4 * r + k];
        // Inverts the writer's t = -R * centre: the transpose of a rotation is its inverse, so
        // centre = -R^T * t. `m` has rows of four, with t in elements 3, 7 and 11.
        for (int j = 0; j < 3; ++j)
            p.centre[j] = -(m[j] * m[3] + m[4 + j] * m[7] + m[8 + j] * m[11]);
        // The world axes turn with M, so the world-to-camera rotation takes M's transpose on the
        // right. The scale is left out, as it would stop the result from being a rotation.
        if (mode == 1) {
            // R <- R * M^T
            std::array<double, 9> r2 {};
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k)
                    r2[3 * r + k] = p.rotation[3 * r] * M[3 * k] + p.rotation[3 * r + 1] * M[3 * k + 1] + p.rotation[3 * r + 2] * M[3 * k + 2];
            p.rotation = r2;
        }
        place(p.centre);
        c.skip(16);
        p.prior = {c.f64(), c.f64(), c.f64()};
        if (c.i32() != 0) {
            p.rtkFlag = c.i32();
            c.i32();
            p.sigma = {c.f64(), c.f64(), c.f64()};
            c.f64();
        }
        if (!c.ok)
            return false;
        // At least one camera exists here, so index 0 is valid and later lookups stay in range.
        if (p.cameraIndex < 0 || p.cameraIndex >= cameras)
            p.cameraIndex = 0;
        out.photos.push_back(std::move(p));
    }
    const auto points = static_cast<std::uint32_t>(c.i32());
    // A point takes 27 bytes, three doubles and three colour bytes, so the input's own length
    // bounds the resize below. A negative count turns into a huge unsigned one and fails the
    // limit.
    if (!c.ok || points > kMaxPoints || c.remaining() / 27 < points)
        return false;
    out.points.resize(points);
    for (AtPoint& pt : out.points) {
        pt.xyz = {c.f64(), c.f64(), c.f64()};
        pt.rgb = {c.u8(), c.u8(), c.u8()};
        place(pt.xyz);
    }
    const std::int32_t observations = c.i32();
    if (!c.ok || observations < 0 || c.remaining() / 24 < static_cast<std::size_t>(observations))
        return false;
    for (int i = 0; i < observations; ++i) {
        const std::int32_t photo = c.i32(), point = c.i32();
        const double x = c.f64(), y = c.f64();
        // An observation that names a photograph or point outside the block is dropped, and
        // reading goes on with the next.
        if (photo >= 0 && photo < photos && point >= 0 && static_cast<std::uint32_t>(point) < points)
            out.points[static_cast<std::size_t>(point)].measurements.push_back({photo, x, y});
    }
    return c.ok;
}

// Photographs are nested in their camera's group, so each group scans the whole photo list, and
// one whose cameraIndex matches no camera is not listed. A `crsNote` that is not empty adds a
// second system with id 1, while the block itself keeps referring to id 0.
std::string encodeAtXml(const AtSolution& s, bool withTiePoints, const std::string& blockName, const std::string& crsNote)
{
    std::string x;
    x.reserve(1024 + s.photos.size() * 600 + (withTiePoints ? s.points.size() * 400 : 0));
    x += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<BlocksExchange version=\"2.1\">\n";
    x += "  <SpatialReferenceSystems>\n    <SRS>\n      <Id>0</Id>\n      <Name>Local east-north-up</Name>\n";
    x += "      <Definition>ENU:" + num(s.originLat) + "," + num(s.originLon) + "</Definition>\n    </SRS>\n";
    if (!crsNote.empty())
        x += "    <SRS>\n      <Id>1</Id>\n      <Name>" + xmlEscape(crsNote) + "</Name>\n      <Definition>" + xmlEscape(crsNote)
             + "</Definition>\n    </SRS>\n";
    x += "  </SpatialReferenceSystems>\n  <Block>\n    <Name>" + xmlEscape(blockName) + "</Name>\n    <SRSId>0</SRSId>\n";
    x += "    <Photogroups>\n";
    for (std::size_t g = 0; g < s.cameras.size(); ++g) {
        const AtCamera& c = s.cameras[g];
        x += "      <Photogroup>\n        <Name>Camera " + std::to_string(c.id) + "</Name>\n";
        x += "        <ImageDimensions>\n          <Width>" + std::to_string(c.width) + "</Width>\n          <Height>"
             + std::to_string(c.height) + "</Height>\n        </ImageDimensions>\n";
        x += "        <CameraModelType>Perspective</CameraModelType>\n";
        x += "        <FocalLengthPixels>" + num(c.focalPx) + "</FocalLengthPixels>\n";
        x += "        <PrincipalPoint>\n          <x>" + num(c.cx) + "</x>\n          <y>" + num(c.cy) + "</y>\n        </PrincipalPoint>\n";
        x += "        <Distortion>\n          <K1>" + num(c.k1) + "</K1>\n          <K2>" + num(c.k2) + "</K2>\n          <K3>"
             + num(c.k3) + "</K3>\n          <P1>" + num(c.p1) + "</P1>\n          <P2>" + num(c.p2) + "</P2>\n        </Distortion>\n";
        for (const AtPose& p : s.photos) {
            if (p.cameraIndex != static_cast<int>(g))
                continue;
            x += "        <Photo>\n          <Id>" + std::to_string(p.id) + "</Id>\n          <ImagePath>" + xmlEscape(p.imagePath)
                 + "</ImagePath>\n          <Pose>\n            <Rotation>\n";
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) {
                    const std::string tag = "M_" + std::to_string(r) + std::to_string(k);
                    x += "              <" + tag + ">" + num(p.rotation[3 * r + k]) + "</" + tag + ">\n";
                }
            x += "            </Rotation>\n            <Center>\n              <x>" + num(p.centre[0]) + "</x>\n              <y>"
                 + num(p.centre[1]) + "</y>\n              <z>" + num(p.centre[2]) + "</z>\n            </Center>\n          </Pose>\n";
            x += "        </Photo>\n";
        }
        x += "      </Photogroup>\n";
    }
    x += "    </Photogroups>\n";
    if (withTiePoints) {
        x += "    <TiePoints>\n";
        for (const AtPoint& pt : s.points) {
            x += "      <TiePoint>\n        <Position>\n          <x>" + num(pt.xyz[0]) + "</x>\n          <y>" + num(pt.xyz[1])
                 + "</y>\n          <z>" + num(pt.xyz[2]) + "</z>\n        </Position>\n";
            x += "        <Color>\n          <Red>" + num(pt.rgb[0] / 255.0) + "</Red>\n          <Green>" + num(pt.rgb[1] / 255.0)
                 + "</Green>\n          <Blue>" + num(pt.rgb[2] / 255.0) + "</Blue>\n        </Color>\n";
            for (const AtMeasurement& m : pt.measurements) {
                // Measurements hold list positions, whereas the XML refers to photographs by id.
                // With ids 40 and 41 in the list, index 1 is written as 41; an index outside the
                // list is written as -1.
                const int id = m.photoIndex >= 0 && static_cast<std::size_t>(m.photoIndex) < s.photos.size()
                                   ? s.photos[static_cast<std::size_t>(m.photoIndex)].id
                                   : -1;
                x += "        <Measurement>\n          <PhotoId>" + std::to_string(id) + "</PhotoId>\n          <x>" + num(m.x)
                     + "</x>\n          <y>" + num(m.y) + "</y>\n        </Measurement>\n";
            }
            x += "      </TiePoint>\n";
        }
        x += "    </TiePoints>\n";
    }
    x += "  </Block>\n</BlocksExchange>\n";
    return x;
}

} // namespace corva
