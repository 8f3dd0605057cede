/*
 * Reads camera, lens and position data out of a JPEG's leading bytes. readPhotoMetadata loads a
 * prefix of the file and passes it on; the frame size is looked up first, and without one neither
 * EXIF nor XMP is read. walkSegments is the shared scanner behind both the frame size and the XMP
 * packet, while libexif parses the EXIF data from the same bytes. The string views passed around
 * point into the caller's buffer, which must outlive them.
 */
#include "photo_metadata.h"

#include "safe_file.h"

#include <libexif/exif-data.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>

namespace corva {
namespace {

// Reading stops after 1 MiB, so a frame header or XMP packet beyond that is not found.
constexpr std::size_t kPrefixBytes = 1u << 20;
// The explicit length 29 keeps the terminating NUL as part of the signature; a plain literal would
// end before it.
constexpr std::string_view kXmpSignature("http://ns.adobe.com/xap/1.0/\0", 29);

// Reads a big-endian pair; the caller must make sure that pos + 1 is inside the view.
unsigned be16(std::string_view b, std::size_t pos)
{
    return (static_cast<unsigned char>(b[pos]) << 8) | static_cast<unsigned char>(b[pos + 1]);
}

// Calls fn(marker, payload offset, payload length) for each segment before the scan data; fn
// returns false to stop.
template <typename Fn>
void walkSegments(std::string_view b, Fn fn)
{
    if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0xFF || static_cast<unsigned char>(b[1]) != 0xD8)
        return;
    std::size_t p = 2;
    // Four bytes cover the 0xFF, the marker and the length, so the reads below stay in bounds.
    while (p + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[p]) != 0xFF)
            return;
        const unsigned marker = static_cast<unsigned char>(b[p + 1]);
        // Steps one byte only, because the second 0xFF may itself begin the real marker.
        if (marker == 0xFF) { // fill byte
            ++p;
            continue;
        }
        // These markers stand alone, with no length field to skip.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            p += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return;
        // The length counts its own two bytes. With 16, the payload is 14 bytes and the next
        // marker lies 18 bytes after this one; a value below 2 is malformed.
        const unsigned len = be16(b, p + 2);
        if (len < 2)
            return;
        const std::size_t payload = p + 4;
        // A segment cut off by the end of the buffer is handed over with the bytes that are there.
        const std::size_t payloadLen = std::min<std::size_t>(len - 2, b.size() - payload);
        if (!fn(marker, payload, payloadLen))
            return;
        p += 2 + len;
    }
}

// Accepts a number only if it fills the whole trimmed text: "+12.5" passes, "12.5 m" does not. The
// classic locale fixes the point as decimal sign whatever the process locale is, and out is left
// alone on failure.
bool parseDouble(std::string_view text, double& out)
{
    std::string s(text);
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return false;
    const auto e = s.find_last_not_of(" \t\r\n");
    s = s.substr(b, e - b + 1);
    std::istringstream in(s);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    if (in.fail() || !in.eof() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

ExifEntry* entryIn(ExifData* ed, ExifIfd ifd, ExifTag tag)
{
    return ed->ifd[ifd] ? exif_content_get_entry(ed->ifd[ifd], tag) : nullptr;
}

// Cuts at the first NUL and trims spaces, which cameras use as padding. A missing entry or one of
// another format gives an empty text.
std::string asciiOf(ExifEntry* e)
{
    if (!e || !e->data || e->format != EXIF_FORMAT_ASCII)
        return {};
    std::string s(reinterpret_cast<const char*>(e->data), e->size);
    s = s.substr(0, s.find('\0'));
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Element i of a rational, short or long entry as a double.
std::optional<double> numberOf(ExifData* ed, ExifEntry* e, unsigned i = 0)
{
    if (!e || !e->data || i >= e->components)
        return std::nullopt;
    const ExifByteOrder order = exif_data_get_byte_order(ed);
    const unsigned size = exif_format_get_size(e->format);
    // Element i must lie wholly inside the entry's data; the wider type keeps the product from
    // overflowing.
    if (size == 0 || (static_cast<unsigned long long>(i) + 1) * size > e->size)
        return std::nullopt;
    const unsigned char* p = e->data + i * size;
    switch (e->format) {
    case EXIF_FORMAT_RATIONAL: {
        const ExifRational r = exif_get_rational(p, order);
        // A zero denominator counts as 0 instead of missing. The callers that test for > 0 then
        // ignore it, and an unused seconds field written as 0/0 adds nothing to an angle.
        return r.denominator ? static_cast<double>(r.numerator) / r.denominator : 0.0;
    }
    case EXIF_FORMAT_SRATIONAL: {
        const ExifSRational r = exif_get_srational(p, order);
        return r.denominator ? static_cast<double>(r.numerator) / r.denominator : 0.0;
    }
    case EXIF_FORMAT_SHORT: return exif_get_short(p, order);
    case EXIF_FORMAT_LONG: return exif_get_long(p, order);
    case EXIF_FORMAT_BYTE: return *p;
    default: return std::nullopt;
    }
}

// Degrees, minutes and seconds as three elements: 30, 15, 36 gives 30 + 0.25 + 0.01 = 30.26. The
// result has no sign; readExif applies the hemisphere.
std::optional<double> degreesOf(ExifData* ed, ExifEntry* e)
{
    const auto d = numberOf(ed, e, 0), m = numberOf(ed, e, 1), s = numberOf(ed, e, 2);
    if (!d || !m || !s)
        return std::nullopt;
    return *d + *m / 60.0 + *s / 3600.0;
}

void readExif(std::string_view jpeg, PhotoMetadata& md)
{
    // Owned here and released at the end; the values are copied into md before that, so nothing in
    // md points into it.
    ExifData* ed = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(jpeg.data()),
                                           static_cast<unsigned>(jpeg.size()));
    if (!ed)
        return;
    md.make = asciiOf(entryIn(ed, EXIF_IFD_0, EXIF_TAG_MAKE));
    md.model = asciiOf(entryIn(ed, EXIF_IFD_0, EXIF_TAG_MODEL));
    md.captureTime = asciiOf(entryIn(ed, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL));
    // The general file date serves only when the original capture time is absent.
    if (md.captureTime.empty())
        md.captureTime = asciiOf(entryIn(ed, EXIF_IFD_0, EXIF_TAG_DATE_TIME));
    if (auto f = numberOf(ed, entryIn(ed, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH)); f && *f > 0)
        md.focalMm = *f;
    if (auto f = numberOf(ed, entryIn(ed, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_LENGTH_IN_35MM_FILM)); f && *f > 0)
        md.focal35mm = *f;
    if (auto r = numberOf(ed, entryIn(ed, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_PLANE_X_RESOLUTION)); r && *r > 0) {
        const auto unit = numberOf(ed, entryIn(ed, EXIF_IFD_EXIF, EXIF_TAG_FOCAL_PLANE_RESOLUTION_UNIT));
        // Unit 2 is the inch, also assumed when the tag is missing, 3 the centimetre and 4 the
        // millimetre. Any other unit gives 0 and the value is skipped. 3000 pixels per centimetre
        // become 300 per millimetre.
        const double mmPerUnit = !unit || *unit == 2 ? 25.4 : (*unit == 3 ? 10.0 : (*unit == 4 ? 1.0 : 0.0));
        if (mmPerUnit > 0)
            md.focalPlaneXResPerMm = *r / mmPerUnit;
    }
    if (md.width == 0) {
        const auto w = numberOf(ed, entryIn(ed, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION));
        const auto h = numberOf(ed, entryIn(ed, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION));
        if (w && h && *w > 0 && *h > 0 && *w < 1e6 && *h < 1e6) {
            md.width = static_cast<int>(*w);
            md.height = static_cast<int>(*h);
        }
    }
    const auto lat = degreesOf(ed, entryIn(ed, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE)));
    const auto lon = degreesOf(ed, entryIn(ed, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE)));
    // Position is taken only as a pair within range, and altitude only together with a position.
    if (lat && lon && std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180) {
        md.hasGps = true;
        md.lat = asciiOf(entryIn(ed, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF))) == "S" ? -*lat : *lat;
        md.lon = asciiOf(entryIn(ed, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE_REF))) == "W" ? -*lon : *lon;
        if (auto alt = numberOf(ed, entryIn(ed, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_ALTITUDE)))) {
            const auto ref = numberOf(ed, entryIn(ed, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_ALTITUDE_REF)));
            // Reference 1 marks a height below sea level; without a reference the altitude stays
            // positive.
            md.gpsAltitude = ref && *ref == 1 ? -*alt : *alt;
        }
    }
    exif_data_unref(ed);
}

} // namespace

bool readJpegFrameSize(std::string_view jpeg, int& width, int& height)
{
    bool found = false;
    walkSegments(jpeg, [&](unsigned marker, std::size_t payload, std::size_t len) {
        // Frame headers share the range 0xC0 to 0xCF with three other markers: 0xC4, 0xC8 and
        // 0xCC.
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!sof)
            return true;
        // The payload begins with one precision byte, then height before width. The first frame
        // header ends the walk even when it is unusable. A thumbnail's frame inside an EXIF
        // segment is not met, as the walk jumps over whole payloads.
        if (len >= 5) {
            height = static_cast<int>(be16(jpeg, payload + 1));
            width = static_cast<int>(be16(jpeg, payload + 3));
            found = width > 0 && height > 0;
        }
        return false;
    });
    return found;
}

// Returns a view into jpeg, empty when no segment carries the signature; the first match wins.
std::string_view findXmpPacket(std::string_view jpeg)
{
    std::string_view packet;
    walkSegments(jpeg, [&](unsigned marker, std::size_t payload, std::size_t len) {
        if (marker == 0xE1 && len > kXmpSignature.size() && jpeg.substr(payload, kXmpSignature.size()) == kXmpSignature) {
            packet = jpeg.substr(payload + kXmpSignature.size(), len - kXmpSignature.size());
            return false;
        }
        return true;
    });
    return packet;
}

// Finds a property written either as an attribute, name="1.5", or as an element, name>1.5<. A
// match whose text is not a number does not end the search, which goes on with the next
// occurrence.
std::optional<double> xmpNumber(std::string_view packet, std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = packet.find(name, from);
        if (at == std::string_view::npos)
            return std::nullopt;
        from = at + name.size();
        // Only a whole property name counts: a prefix separator or the tag's start before it.
        const char before = at > 0 ? packet[at - 1] : ' ';
        // Rejects a name that is only the tail of a longer one: "Altitude" does not match inside
        // "RelativeAltitude". Longer names that start alike fail below, where = or > must follow
        // at once.
        if (before != ':' && before != '<' && before != ' ' && before != '\t' && before != '\n' && before != '\r')
            continue;
        std::size_t b = from;
        if (b < packet.size() && packet[b] == '=' && b + 1 < packet.size() && (packet[b + 1] == '"' || packet[b + 1] == '\'')) {
            const std::size_t end = packet.find(packet[b + 1], b + 2);
            double v;
            if (end != std::string_view::npos && parseDouble(packet.substr(b + 2, end - b - 2), v))
                return v;
        } else if (b < packet.size() && packet[b] == '>') {
            const std::size_t end = packet.find('<', b + 1);
            double v;
            if (end != std::string_view::npos && parseDouble(packet.substr(b + 1, end - b - 1), v))
                return v;
        }
    }
}

PhotoMetadata readPhotoMetadataFromBytes(std::string_view jpeg)
{
    PhotoMetadata md;
    // Decides whether the bytes count as a photograph at all, and fills the pixel size before the
    // EXIF data is looked at.
    md.readable = readJpegFrameSize(jpeg, md.width, md.height);
    if (!md.readable)
        return md;
    readExif(jpeg, md);
    const std::string_view xmp = findXmpPacket(jpeg);
    if (!xmp.empty()) {
        md.relativeAltitude = xmpNumber(xmp, "RelativeAltitude");
        md.calibratedFocalPx = xmpNumber(xmp, "CalibratedFocalLength");
        md.calibratedCx = xmpNumber(xmp, "CalibratedOpticalCenterX");
        md.calibratedCy = xmpNumber(xmp, "CalibratedOpticalCenterY");
        if (auto f = xmpNumber(xmp, "RtkFlag"))
            md.rtkFlag = static_cast<int>(*f);
        md.rtkStdLon = xmpNumber(xmp, "RtkStdLon");
        md.rtkStdLat = xmpNumber(xmp, "RtkStdLat");
        md.rtkStdHgt = xmpNumber(xmp, "RtkStdHgt");
        md.vendorXyAccuracy = xmpNumber(xmp, "GPSXYAccuracy");
        md.vendorZAccuracy = xmpNumber(xmp, "GPSZAccuracy");
    }
    return md;
}

PhotoMetadata readPhotoMetadata(const std::string& path)
{
    std::string bytes;
    // A file that cannot be read gives a default-constructed record, not an error.
    if (!readFilePrefix(path, bytes, kPrefixBytes))
        return {};
    return readPhotoMetadataFromBytes(bytes);
}

} // namespace corva
