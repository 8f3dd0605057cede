// Photograph metadata read from the file prefix, checked against what exiftool writes and
// reports for the same file, plus hand-built blocks for what exiftool never writes (broken
// offsets, lower-case references, zero denominators).
#include "scene/exif_metadata.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::readFile;
using testing_support::writeFile;

// Builds the carrier picture for the tests. The fixed seed gives the same pixels on each run, and
// noise compresses badly, so the file has a real amount of scan data. The OR sets the unused top
// byte of the RGB32 pixel to 0xFF.
QByteArray noiseJpeg(int width, int height, int quality = 90)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, rng.generate() | 0xFF000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

bool exiftool(const QStringList& args)
{
    QProcess p;
    // exiftool accepts -config only as its first argument, so the caller's arguments are appended.
    // -overwrite_original keeps it from leaving a backup copy beside the photograph.
    p.start(QStringLiteral("exiftool"),
            QStringList{"-config", testing_support::exiftoolConfigPath(), "-q", "-q", "-overwrite_original"} + args);
    // A timeout after 60 seconds, a crash and a non-zero exit code all come back as false.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// What exiftool reads from the file, numerically (-n).
QJsonObject exiftoolReport(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("exiftool"), {"-config", testing_support::exiftoolConfigPath(), "-n", "-json",
                                         "-GPSLatitude", "-GPSLongitude", "-GPSAltitude",
                                         "-DateTimeOriginal", "-ModifyDate", "-RelativeAltitude",
                                         "-ExifByteOrder", "-ThumbnailLength", path});
    p.waitForFinished(60000);
    // If exiftool fails or prints nothing, the parsed array is empty and at(0) yields an undefined
    // value, so the caller gets an empty object in which the tags are simply absent.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array().at(0).toObject();
}

// An absent key gives NaN, not 0. A NaN makes EXPECT_NEAR and EXPECT_DOUBLE_EQ fail, so a tag
// missing from the report cannot pass for a matching zero.
double reportNumber(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString().toDouble(); // exiftool keeps "+35.10" as written
    return v.isDouble() ? v.toDouble() : std::nan("");
}

// Splits "2024:05:01 10:20:30" into the ten characters of the date and the eight of the time from
// position 11. The result is in local time, and an empty text gives an invalid QDateTime.
QDateTime exifTime(const QString& text)
{
    return QDateTime(QDate::fromString(text.left(10), "yyyy:MM:dd"), QTime::fromString(text.mid(11, 8), "HH:mm:ss"));
}

// The JPEG segments of a file, each from its marker up to the next one; the last holds the
// scan and everything after it.
std::vector<QByteArray> segments(const QByteArray& jpeg)
{
    std::vector<QByteArray> out;
    // Starts behind the two-byte start marker, which is therefore in none of the pieces; whoever
    // reassembles a file has to put it back.
    int p = 2;
    // Stops at the start of scan (0xDA), because the compressed data behind it is not divided into
    // segments with a length.
    while (p + 4 <= jpeg.size() && uchar(jpeg[p + 1]) != 0xDA) {
        // The stored length counts its own two bytes but not the two of the marker, hence the step
        // of 2 + length.
        const int length = (uchar(jpeg[p + 2]) << 8) | uchar(jpeg[p + 3]);
        out.push_back(jpeg.mid(p, 2 + length));
        p += 2 + length;
    }
    out.push_back(jpeg.mid(p));
    return out;
}

bool isExif(const QByteArray& s)
{
    // The signature begins after marker and length, at byte 4. The size 6 is spelled out because
    // the two closing zeros would otherwise end the literal early. APP1 (0xE1) is shared with XMP,
    // so the marker alone does not decide.
    return uchar(s[1]) == 0xE1 && s.mid(4, 6) == QByteArray("Exif\0\0", 6);
}

bool isXmp(const QByteArray& s)
{
    return uchar(s[1]) == 0xE1 && s.mid(4, 28) == "http://ns.adobe.com/xap/1.0/";
}

// Makes a JPEG comment segment as filler. The length field holds bytes + 2 in 16 bits, so bytes
// must not exceed 65533; the segment is four bytes longer than the filler asked for.
QByteArray comment(int bytes)
{
    QByteArray s("\xFF\xFE", 2);
    s.append(char((bytes + 2) >> 8)).append(char((bytes + 2) & 0xFF));
    return s + QByteArray(bytes, 'c');
}

class ExifFromExiftool : public ::testing::Test {
protected:
    // Makes a fresh noise JPEG in the test's temporary directory and has exiftool write the tags
    // into it. The checks are EXPECT and not ASSERT because a fatal assertion cannot be used in a
    // function that returns a value. A name used twice in one test would replace the earlier file.
    QString photo(const QString& name, const QStringList& tags)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, noiseJpeg(96, 64)));
        EXPECT_TRUE(exiftool(tags + QStringList{path})) << name.toStdString();
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(ExifFromExiftool, PositionHeightsAndTimeEqualExiftoolsInBothByteOrders)
{
    // The last four numbers are what the reader must return, with NAN for a value whose tag is not
    // written. Southern and western references and altitude reference 1 turn the sign, since the
    // tags themselves store magnitudes.
    struct Case {
        const char* order;
        const char* latRef;
        const char* lonRef;
        const char* altitude; // empty: no GPSAltitude tag
        const char* altRef;
        const char* xmpForm; // "element", "attribute" or "" (no XMP)
        double lat, lon, alt, relAlt;
    } cases[] = {
        {"II", "N", "E", "150.3", "0", "element", 22.5, 114.06, 150.3, 35.1},
        {"MM", "N", "E", "150.3", "0", "element", 22.5, 114.06, 150.3, 35.1},
        {"II", "S", "W", "150.3", "1", "attribute", -22.5, -114.06, -150.3, 35.1},
        {"MM", "S", "W", "150.3", "1", "attribute", -22.5, -114.06, -150.3, 35.1},
        {"MM", "N", "W", "", "0", "", 22.5, -114.06, NAN, NAN},
        {"II", "S", "E", "", "0", "", -22.5, 114.06, NAN, NAN},
    };
    int i = 0;
    for (const Case& c : cases) {
        // The position is given in degrees, minutes and seconds: 22 30 0 is 22.5, and 114 3 36 is
        // 114 + 3/60 + 36/3600 = 114.06.
        QStringList tags{QStringLiteral("-ExifByteOrder=%1").arg(c.order), "-GPSLatitude=22 30 0",
                         QStringLiteral("-GPSLatitudeRef=%1").arg(c.latRef), "-GPSLongitude=114 3 36",
                         QStringLiteral("-GPSLongitudeRef=%1").arg(c.lonRef), "-DateTimeOriginal=2024:05:01 10:20:30"};
        // The # after GPSAltitudeRef makes exiftool take the raw number, 0 for above and 1 for
        // below sea level, instead of a descriptive text.
        if (*c.altitude)
            tags << QStringLiteral("-GPSAltitude=%1").arg(c.altitude) << QStringLiteral("-GPSAltitudeRef#=%1").arg(c.altRef);
        if (*c.xmpForm) {
            // Real drone photographs carry RTK fields beside the relative altitude.
            tags << "-XMP-tessaly-drone:AbsoluteAltitude=+120.55" << "-XMP-tessaly-drone:RelativeAltitude=+35.10"
                 << "-XMP-tessaly-drone:RtkFlag=50" << "-XMP-tessaly-drone:RtkStdLon=0.0123"
                 << "-XMP-tessaly-drone:RtkStdHgt=0.031";
            // Shorthand makes exiftool write the XMP properties as attributes of the description
            // element instead of as child elements, so both spellings get read.
            if (QLatin1String(c.xmpForm) == QLatin1String("attribute"))
                tags = QStringList{"-api", "compact=shorthand"} + tags;
        }
        const QString path = photo(QStringLiteral("p%1.jpg").arg(i++), tags);
        const QJsonObject truth = exiftoolReport(path);
        SCOPED_TRACE(QJsonDocument(truth).toJson().toStdString());
        // Confirms that the requested byte order really was written; otherwise the MM rows could
        // repeat the II rows unnoticed.
        ASSERT_EQ(truth.value("ExifByteOrder").toString(), QLatin1String(c.order));

        const scene::ImageGeo geo = readExifGps(path);
        EXPECT_TRUE(geo.valid);
        // Compared twice: with exiftool's reading of the same file, and below with the table, so a
        // mistake in writing the tags cannot hide behind two readers that agree.
        EXPECT_NEAR(geo.lat, reportNumber(truth, "GPSLatitude"), 1e-12);
        EXPECT_NEAR(geo.lon, reportNumber(truth, "GPSLongitude"), 1e-12);
        EXPECT_NEAR(geo.lat, c.lat, 1e-12);
        EXPECT_NEAR(geo.lon, c.lon, 1e-12);
        if (std::isnan(c.alt)) {
            EXPECT_TRUE(std::isnan(geo.alt));
            EXPECT_FALSE(truth.contains("GPSAltitude"));
        } else {
            EXPECT_NEAR(geo.alt, reportNumber(truth, "GPSAltitude"), 1e-12);
            EXPECT_NEAR(geo.alt, c.alt, 1e-12);
        }
        if (std::isnan(c.relAlt)) {
            EXPECT_TRUE(std::isnan(geo.relAlt));
        } else {
            EXPECT_DOUBLE_EQ(geo.relAlt, reportNumber(truth, "RelativeAltitude"));
            EXPECT_DOUBLE_EQ(geo.relAlt, c.relAlt);
        }

        // The shorter reader must give exactly the same doubles, so this is equality without
        // tolerance.
        const scene::LatLon ll = readExifLatLon(path);
        EXPECT_TRUE(ll.valid);
        EXPECT_EQ(ll.lat, geo.lat);
        EXPECT_EQ(ll.lon, geo.lon);

        const QDateTime time = readExifDateTime(path);
        EXPECT_EQ(time, exifTime(truth.value("DateTimeOriginal").toString()));
        EXPECT_EQ(time, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30)));
        // The tag carries no time zone, so the text is taken as local time.
        EXPECT_EQ(time.timeSpec(), Qt::LocalTime);
    }
}

TEST_F(ExifFromExiftool, CaptureTimeFallsBackToTheMainDirectorysDateTime)
{
    for (const char* order : {"II", "MM"}) {
        // ModifyDate is exiftool's name for the DateTime tag, number 306, of the main directory.
        const QString path = photo(QStringLiteral("t%1.jpg").arg(order),
                                   {QStringLiteral("-ExifByteOrder=%1").arg(order), "-ModifyDate=2023:01:02 03:04:05"});
        const QJsonObject truth = exiftoolReport(path);
        ASSERT_FALSE(truth.contains("DateTimeOriginal"));
        EXPECT_EQ(readExifDateTime(path), exifTime(truth.value("ModifyDate").toString())) << order;
        EXPECT_FALSE(readExifGps(path).valid); // no GPS: the XMP is never looked at
    }
    // With both tags present, the time of exposure wins over the time of modification.
    const QString both = photo("both.jpg", {"-ModifyDate=2023:01:02 03:04:05", "-DateTimeOriginal=2024:05:01 10:20:30"});
    EXPECT_EQ(readExifDateTime(both), QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30)));
}

TEST_F(ExifFromExiftool, PreviewIsTheEmbeddedThumbnail)
{
    const QString thumb = dir.filePath("thumb.jpg");
    ASSERT_TRUE(writeFile(thumb, noiseJpeg(24, 16)));
    for (const char* order : {"II", "MM"}) {
        // The "<=" form makes exiftool take the tag's value from the contents of the named file.
        const QString path = photo(QStringLiteral("th%1.jpg").arg(order), {QStringLiteral("-ExifByteOrder=%1").arg(order),
                                                                          "-GPSLatitude=1", "-ThumbnailImage<=" + thumb});
        ASSERT_GT(exiftoolReport(path).value("ThumbnailLength").toInt(), 0);
        const QImage image = readExifThumbnail(path);
        // The preview is 24 by 16 and the photograph 96 by 64, so the size tells which of the two
        // was decoded.
        EXPECT_EQ(image.size(), QSize(24, 16)) << order;
    }
    // A photograph without a preview gives a null image, not a reduced copy of the main picture.
    EXPECT_TRUE(readExifThumbnail(photo("nothumb.jpg", {"-GPSLatitude=1"})).isNull());
}

TEST_F(ExifFromExiftool, WhereTheSegmentsLieDecidesWhatIsFound)
{
    const QString source = photo("src.jpg", {"-GPSLatitude=22 30 0", "-GPSLongitude=114 3 36",
                                             "-DateTimeOriginal=2024:05:01 10:20:30", "-XMP-tessaly-drone:RelativeAltitude=+35.10"});
    const std::vector<QByteArray> parts = segments(readFile(source));
    QByteArray exif, xmp, rest;
    // Sorts the pieces into three streams so they can be put together in another order. Everything
    // that is neither Exif nor XMP, including the scan, lands in rest, which therefore has to come
    // last.
    for (const QByteArray& s : parts)
        (isExif(s) ? exif : isXmp(s) ? xmp : rest) += s;
    ASSERT_FALSE(exif.isEmpty());
    ASSERT_FALSE(xmp.isEmpty());
    const QByteArray soi("\xFF\xD8", 2);
    // Fills the gap with comment segments of at most 60000 bytes, since one segment cannot hold
    // more than a 16-bit length allows. For 70000 it makes one of 60000 and one of 10000, or 70008
    // bytes with their headers.
    auto padding = [](int bytes) {
        QByteArray pad;
        for (; bytes > 0; bytes -= 60000)
            pad += comment(std::min(bytes, 60000));
        return pad;
    };
    // The two expectations differ because the readers reach differently far: an Exif block behind
    // 70000 or 200000 bytes of filler still yields the position but no capture time, and behind
    // 262144 bytes neither is found.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool position, time;
    } cases[] = {
        {"xmp first", soi + xmp + exif + rest, true, true},
        {"exif past 64 KiB", soi + padding(70000) + xmp + exif + rest, true, false},
        {"exif after a large preview", soi + xmp + padding(200000) + exif + rest, true, false},
        {"exif past 256 KiB", soi + padding(262144) + xmp + exif + rest, false, false},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".jpg");
        ASSERT_TRUE(writeFile(path, c.bytes));
        // exiftool still finds everything wherever it lies.
        EXPECT_DOUBLE_EQ(reportNumber(exiftoolReport(path), "GPSLatitude"), 22.5) << c.name;
        const scene::ImageGeo geo = readExifGps(path);
        EXPECT_EQ(geo.valid, c.position) << c.name;
        EXPECT_EQ(readExifLatLon(path).valid, c.position) << c.name;
        // When no position is expected there is no relative altitude to compare, so 35.1 stands in
        // and the check passes by itself.
        EXPECT_EQ(geo.valid ? geo.relAlt : 35.1, 35.1) << c.name;
        EXPECT_EQ(readExifDateTime(path).isValid(), c.time) << c.name;
        // The one-read reader of both finds what each finds alone.
        const ExifPhoto photo = readExifPhoto(path);
        EXPECT_EQ(photo.geo.valid, c.position) << c.name;
        EXPECT_EQ(photo.geo.lat, geo.lat) << c.name;
        // A double equals itself unless it is NaN, so this asks whether both heights are numbers
        // or both are NaN. Comparing them directly would fail when both are NaN.
        EXPECT_EQ(photo.geo.relAlt == photo.geo.relAlt, geo.relAlt == geo.relAlt) << c.name;
        EXPECT_EQ(photo.time.isValid(), c.time) << c.name;
        // Reading only the segments gives what the whole prefix gives.
        const scene::ImageGeo whole = exifGpsFromBytes(c.bytes.left(kExifPrefixBytes));
        EXPECT_EQ(whole.valid, geo.valid) << c.name;
        EXPECT_EQ(whole.lat, geo.lat) << c.name;
        EXPECT_EQ(whole.relAlt == whole.relAlt, geo.relAlt == geo.relAlt) << c.name;
    }
}

// Read system calls this process has made so far; reading the count is one of them.
long long readCalls()
{
    char text[4096];
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    // One byte of the buffer is held back for the terminator set below, which strstr needs.
    const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
    if (fd >= 0)
        ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = 0;
    const char* at = std::strstr(text, "syscr:");
    // Skips the six characters of "syscr:"; atoll passes over the blank before the number. A count
    // that cannot be had is -1.
    return at ? std::atoll(at + 6) : -1;
}

TEST_F(ExifFromExiftool, PositionAndTimeOfAPhotographComeFromOneRead)
{
    const QString thumb = dir.filePath("thumb.jpg");
    ASSERT_TRUE(writeFile(thumb, noiseJpeg(160, 120, 75)));
    const QString path = photo("TS_0001.JPG", {"-GPSLatitude=22 30 0", "-GPSLatitudeRef=N", "-GPSLongitude=114 3 36",
                                               "-GPSLongitudeRef=E", "-GPSAltitude=150.3", "-DateTimeOriginal=2024:05:01 10:20:30",
                                               "-XMP-tessaly-drone:RelativeAltitude=+35.10", "-ThumbnailImage<=" + thumb});
    (void)readExifDateTime(path); // the local time zone is loaded once, on first use
    const long long first = readCalls();
    // Two counts in a row differ by what counting itself costs. With counts of 10 and 11 idle is
    // 1; if before is then 12 and the count after the photograph 14, the photograph took 14 - 12 -
    // 1 = 1 read.
    const long long idle = readCalls() - first;
    const long long before = readCalls();
    const ExifPhoto read = readExifPhoto(path);
    const long long calls = readCalls() - before - idle;
    // If the counter cannot be read, both counts are -1 and idle is 0, so the test stops here
    // instead of judging meaningless numbers.
    ASSERT_GE(idle, 1);
    EXPECT_EQ(calls, 1);
    const scene::ImageGeo geo = readExifGps(path);
    EXPECT_TRUE(read.geo.valid);
    EXPECT_EQ(read.geo.lat, geo.lat);
    EXPECT_EQ(read.geo.lon, geo.lon);
    EXPECT_EQ(read.geo.alt, geo.alt);
    // The relative altitude lives in the XMP segment, not in the Exif block, so the single read
    // has to cover both.
    EXPECT_DOUBLE_EQ(read.geo.relAlt, 35.1);
    EXPECT_EQ(read.time, readExifDateTime(path));
    EXPECT_EQ(read.time, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30)));
    // Nothing to open: the empty values.
    const ExifPhoto missing = readExifPhoto(dir.filePath("missing.jpg"));
    EXPECT_FALSE(missing.geo.valid);
    EXPECT_FALSE(missing.time.isValid());
}

// The photographs of the sample flight tool, once it is part of the build.
TEST(ExifSampleFlight, EveryPhotographReadsAsExiftoolReadsIt)
{
    const QString tool = testing_support::binDir() + "/tessaly-sample-flight";
    // The tool is optional, so its absence skips the test instead of failing it.
    if (!QFileInfo::exists(tool))
        GTEST_SKIP() << "no sample flight tool in " << testing_support::binDir().toStdString();
    QTemporaryDir dir;
    QProcess p;
    p.start(tool, {dir.path(), "--cols", "3", "--rows", "2"});
    ASSERT_TRUE(p.waitForFinished(240000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
    const QFileInfoList photos = QDir(dir.path()).entryInfoList({"*.JPG", "*.jpg"}, QDir::Files, QDir::Name);
    // An empty directory would otherwise pass, as the loop would have nothing to check.
    ASSERT_FALSE(photos.isEmpty());
    for (const QFileInfo& photo : photos) {
        const QString path = photo.filePath();
        const QJsonObject truth = exiftoolReport(path);
        SCOPED_TRACE(QJsonDocument(truth).toJson().toStdString());
        const scene::ImageGeo geo = readExifGps(path);
        ASSERT_TRUE(geo.valid);
        // A billionth of a degree is about a tenth of a millimetre on the ground.
        EXPECT_NEAR(geo.lat, reportNumber(truth, "GPSLatitude"), 1e-9);
        EXPECT_NEAR(geo.lon, reportNumber(truth, "GPSLongitude"), 1e-9);
        EXPECT_NEAR(geo.alt, reportNumber(truth, "GPSAltitude"), 1e-9);
        EXPECT_DOUBLE_EQ(geo.relAlt, reportNumber(truth, "RelativeAltitude"));
        EXPECT_EQ(readExifDateTime(path), exifTime(truth.value("DateTimeOriginal").toString()));
        const scene::LatLon ll = readExifLatLon(path);
        EXPECT_TRUE(ll.valid);
        EXPECT_EQ(ll.lat, geo.lat);
    }
}

// --- hand-built EXIF blocks --------------------------------------------------------------

constexpr quint16 kRational = 5;
// These are TIFF field types: 5 is a pair of unsigned 32-bit numbers read as a fraction, 2 is text
// and 4 an unsigned 32-bit number. Type 1, a byte, is written as a plain 1 where it is needed.
constexpr quint16 kAscii = 2;
constexpr quint16 kLong = 4;

// One directory entry, 12 bytes in the block. The value field holds the value itself if that fits
// into four bytes, and otherwise its offset from the start of the block.
struct Entry {
    quint16 tag, type;
    quint32 count, value;
};

// Assembles a TIFF block byte by byte in either byte order, so tests can write offsets and counts
// that make no sense. Positions count from the start of the block, and the caller has to keep them
// within its size and clear of one another; nothing here checks for overlap.
class Block {
public:
    explicit Block(bool bigEndian, int size = 512) : be_(bigEndian), b_(size, '\0')
    {
        // The header is the order mark, the number 42 and the offset of the first directory. That
        // offset is 8, right behind the header, unless a test overwrites it at position 4.
        b_[0] = b_[1] = bigEndian ? 'M' : 'I';
        put16(2, 42);
        put32(4, 8);
    }
    void put16(int pos, quint16 v)
    {
        // 42 becomes 00 2A in a big-endian block and 2A 00 in a little-endian one, whatever the
        // byte order of the machine.
        b_[pos + (be_ ? 0 : 1)] = char(v >> 8);
        b_[pos + (be_ ? 1 : 0)] = char(v & 0xFF);
    }
    void put32(int pos, quint32 v)
    {
        // The halves swap places as the bytes do in put16, so both levels together give the full
        // reversal.
        put16(pos + (be_ ? 0 : 2), quint16(v >> 16));
        put16(pos + (be_ ? 2 : 0), quint16(v & 0xFFFF));
    }
    // The numbers are numerators and denominators in turn: {22, 1, 30, 1, 0, 1} fills 24 bytes
    // with 22/1, 30/1 and 0/1.
    void rationals(int pos, std::initializer_list<quint32> v)
    {
        for (quint32 x : v)
            put32(pos, x), pos += 4;
    }
    void text(int pos, const QByteArray& t) { b_.replace(pos, t.size(), t); }
    // Writes the entry count, the 12-byte entries and the offset of the next directory, 0 meaning
    // none. With n entries that takes 6 + 12n bytes. pos moves on with each entry, so after the
    // loop pos + 2 is the place right behind the last one.
    void ifd(int pos, const std::vector<Entry>& entries, quint32 next = 0)
    {
        put16(pos, quint16(entries.size()));
        for (const Entry& e : entries) {
            put16(pos + 2, e.tag);
            put16(pos + 4, e.type);
            put32(pos + 6, e.count);
            // Short text and bytes are stored from the first byte of the field in both byte
            // orders, so they are copied, not sent through put32. Swapped as a number, 'N' would
            // land in the last byte of a big-endian field and the first would read 0.
            if (e.count <= 4 && (e.type == kAscii || e.type == 1))
                b_.replace(pos + 10, 4, QByteArray(reinterpret_cast<const char*>(&e.value), 4));
            else
                put32(pos + 10, e.value);
            pos += 12;
        }
        put32(pos + 2, next);
    }
    QByteArray jpeg() const
    {
        QByteArray out("\xFF\xD8\xFF\xE1", 4);
        const int length = b_.size() + 8;
        // The segment length covers its own two bytes, the six of the Exif signature and the
        // block: 8 more than the block.
        out.append(char(length >> 8)).append(char(length & 0xFF)).append("Exif\0\0", 6).append(b_);
        return out + QByteArray("\xFF\xD9", 2);
    }
    const QByteArray& bytes() const { return b_; }

private:
    bool be_;
    QByteArray b_;
};

quint32 ref(char c)
{
    return quint32(uchar(c)); // first value byte, as the block stores it
}

// IFD0 at 8 pointing to a GPS directory at 100; rationals from 300.
Block gpsBlock(bool be, std::vector<Entry> gps, std::initializer_list<quint32> lat, std::initializer_list<quint32> lon,
               std::initializer_list<quint32> alt = {})
{
    Block b(be);
    b.ifd(8, {{TiffView::kTagGpsIfd, kLong, 1, 100}});
    // Three fractions take 24 bytes, so starts 30 apart do not overlap. Six entries at 100 end at
    // 178, well before 300.
    b.rationals(300, lat);
    b.rationals(330, lon);
    b.rationals(360, alt);
    b.ifd(100, gps);
    return b;
}

TEST(ExifGpsBlock, HemispheresAltitudeReferenceAndZeroDenominators)
{
    struct Case {
        const char* what;
        char latRef, lonRef;
        quint32 secDen;
        bool withAlt;
        quint8 altRef;
        double lat, lon, alt;
    } cases[] = {
        {"north east", 'N', 'E', 1, true, 0, 22.5, 114.06, 150.3},
        {"south west, below sea level", 'S', 'W', 1, true, 1, -22.5, -114.06, -150.3},
        {"lower-case letters do not negate", 's', 'w', 1, false, 0, 22.5, 114.06, NAN},
        {"seconds 36/0 count as 0", 'N', 'E', 0, false, 0, 22.5, 114.05, NAN},
    };
    for (bool be : {false, true}) {
        for (const Case& c : cases) {
            // The GPS tags are 1 and 2 for the latitude's reference and value, 3 and 4 for the
            // longitude's, and 5 and 6 for the altitude's.
            std::vector<Entry> gps{{1, kAscii, 2, ref(c.latRef)}, {2, kRational, 3, 300},
                                   {3, kAscii, 2, ref(c.lonRef)}, {4, kRational, 3, 330}};
            // The fraction 1503/10 is in the block in every case, but without these two entries
            // nothing points to it, and the altitude must then be NaN.
            if (c.withAlt)
                gps.push_back({5, 1, 1, c.altRef}), gps.push_back({6, kRational, 1, 360});
            // With secDen 0 the longitude is 114 + 3/60 + 0 = 114.05: a fraction that cannot be
            // computed drops out and the position stays valid.
            const Block b = gpsBlock(be, gps, {22, 1, 30, 1, 0, 1}, {114, 1, 3, 1, 36, c.secDen}, {1503, 10});
            const scene::ImageGeo geo = exifGpsFromBytes(b.jpeg());
            SCOPED_TRACE(std::string(c.what) + (be ? " MM" : " II"));
            EXPECT_TRUE(geo.valid);
            EXPECT_NEAR(geo.lat, c.lat, 1e-12);
            EXPECT_NEAR(geo.lon, c.lon, 1e-12);
            EXPECT_EQ(std::isnan(geo.alt), std::isnan(c.alt));
            if (!std::isnan(c.alt)) {
                EXPECT_NEAR(geo.alt, c.alt, 1e-12);
            }
        }
    }
}

TEST(ExifGpsBlock, BrokenOffsetsFindNothing)
{
    const std::vector<Entry> latOnly{{1, kAscii, 2, ref('N')}, {2, kRational, 3, 300}};
    // Added in 32 bits, 0xFFFFFFF8 + 24 wraps round to 16, which would look like an end inside the
    // block.
    const std::vector<Entry> wrapping{{2, kRational, 3, 0xFFFFFFF8u}, {4, kRational, 3, 330}};
    // 500 + 24 is 524, past the 512 bytes of the block, although the first fraction would still
    // fit.
    const std::vector<Entry> pastEnd{{2, kRational, 3, 300}, {4, kRational, 3, 500}};
    for (const auto* gps : {&latOnly, &wrapping, &pastEnd}) {
        const Block b = gpsBlock(false, *gps, {22, 1, 30, 1, 0, 1}, {114, 1, 3, 1, 36, 1});
        const scene::ImageGeo geo = exifGpsFromBytes(b.jpeg());
        EXPECT_FALSE(geo.valid);
        // A rejected position leaves no half-filled result: in each of these cases one coordinate
        // is readable, yet both stay 0.
        EXPECT_EQ(geo.lat, 0.0);
        EXPECT_EQ(geo.lon, 0.0);
        EXPECT_TRUE(std::isnan(geo.alt));
        EXPECT_TRUE(std::isnan(geo.relAlt));
    }

    // No GPS tag in IFD0, but the four bytes just before the directory's entries read as 256,
    // where a GPS directory sits: a missing tag must not be taken for an entry at offset -1.
    Block b(false, 512);
    b.put32(4, 16);
    // An entry's value lies 8 bytes into it, so an entry at -1 would have its value at byte 7.
    // This write also covers the last byte of the directory offset at 4, but with a zero, so that
    // offset remains 16.
    b.put32(7, 0x100);
    b.ifd(16, {{0x0110, kAscii, 4, ref('x')}});
    // The directory at 256 is complete and would give a proper position, so following the false
    // entry could not go unnoticed.
    b.ifd(256, {{2, kRational, 3, 300}, {4, kRational, 3, 330}});
    b.rationals(300, {22, 1, 30, 1, 0, 1});
    b.rationals(330, {114, 1, 3, 1, 36, 1});
    TiffView view;
    const QByteArray jpeg = b.jpeg();
    ASSERT_TRUE(findExifTiffInBytes(jpeg, view));
    EXPECT_EQ(view.findTag(16, TiffView::kTagGpsIfd), -1);
    scene::ImageGeo geo;
    EXPECT_FALSE(view.readGps(geo));
    EXPECT_FALSE(geo.valid);
}

TEST(ExifGpsBlock, ReadsStayInsideTheBlock)
{
    const QByteArray bytes("II*\0\x08\0\0\0\x01\0", 10);
    // The view holds a bare pointer into the array, so the array has to outlive it.
    const TiffView view{reinterpret_cast<const uchar*>(bytes.constData()), int(bytes.size()), false};
    EXPECT_EQ(view.readU32(4), 8u);
    // Bytes 6 to 9 are 00 00 01 00 and are the last four there are. A read from 7 would need byte
    // 10, so it gives 0.
    EXPECT_EQ(view.readU32(6), 0x00010000u);
    EXPECT_EQ(view.readU32(7), 0u);
    EXPECT_EQ(view.readU32(-1), 0u);
    // Cut down to 32 bits this position would be 0, and the header bytes there would read as
    // something other than 0.
    EXPECT_EQ(view.readU32(qint64(1) << 32), 0u);
    // One entry announced, its tag bytes past the end: never matches.
    EXPECT_EQ(view.findTag(8, 0), -1);
    EXPECT_EQ(view.findTag(9, 1), -1);
    EXPECT_EQ(view.findTag(-2, 1), -1);
}

TEST(ExifMarkerWalk, FindsTheExifBlockOnlyBeforeTheScan)
{
    Block b(true, 64);
    const QByteArray exif = b.jpeg().mid(2); // APP1 segment and the end marker
    const QByteArray soi("\xFF\xD8", 2);
    const QByteArray app0("\xFF\xE0\x00\x06JFIF", 8);
    // The literal is split because a hex escape takes in all hex digits that follow: "\x08abcd"
    // would be read as one escape. The length 8 is its own two bytes plus six of payload.
    const QByteArray otherApp1("\xFF\xE1\x00\x08" "abcd\x00\x00", 10);
    const QByteArray scan("\xFF\xDA\x00\x04\x00\x00", 6);
    // In the block of fewer than 8 bytes the length 0x0C leaves 12 - 2 - 6 = 4 bytes after the
    // signature, less than a TIFF header. The row with neither order mark has a full header, so
    // the mark alone is what rules it out.
    struct Case {
        const char* what;
        QByteArray bytes;
        bool found;
    } cases[] = {
        {"right after the start", soi + exif, true},
        {"after other segments", soi + app0 + otherApp1 + exif, true},
        {"after the start of scan", soi + scan + exif, false},
        {"not a JPEG", QByteArray("\xFF\xD9", 2) + exif, false},
        {"too short", soi, false},
        {"length running past the end", soi + QByteArray("\xFF\xE0\xFF\xF0", 4) + exif, false},
        {"block of fewer than 8 bytes", soi + QByteArray("\xFF\xE1\x00\x0C" "Exif\0\0MM\0*", 14), false},
        {"neither II nor MM", soi + QByteArray("\xFF\xE1\x00\x10" "Exif\0\0XX\0*\0\0\0\x08", 18), false},
    };
    for (const Case& c : cases) {
        TiffView view;
        EXPECT_EQ(findExifTiffInBytes(c.bytes, view), c.found) << c.what;
        if (c.found) {
            EXPECT_TRUE(view.bigEndian);
            EXPECT_EQ(view.size, 64);
            EXPECT_EQ(view.readU32(4), 8u);
        }
    }
    // The view never reaches past the bytes read, whatever the segment length claims.
    TiffView view;
    const QByteArray cut = (soi + exif).left(40);
    ASSERT_TRUE(findExifTiffInBytes(cut, view));
    // Start marker, segment marker, length and signature take 2 + 2 + 2 + 6 = 12 bytes. Of the 40
    // bytes 28 remain for the block, although the segment length still announces 64.
    EXPECT_EQ(view.size, 40 - 12);
}

QByteArray xmpSegment(const QByteArray& packet)
{
    // The size 29 is the 28 characters of the identifier and the zero that ends it; the packet
    // begins behind that zero.
    const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet;
    QByteArray s("\xFF\xE1", 2);
    s.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xFF));
    return s + payload;
}

TEST(XmpNumber, AttributeAndElementFormsUnderAnyPrefix)
{
    // A value counts only if it is closed, by its quote or by the next tag, and reads as a number;
    // blanks around it, a plus sign and an exponent are accepted. The prefix before the name plays
    // no part. NAN stands for nothing found, including an empty packet.
    struct Case {
        const char* packet;
        double value;
    } cases[] = {
        {R"(<rdf:Description tessaly-drone:RelativeAltitude="+35.10"/>)", 35.1},
        {R"(<rdf:Description xyz:RelativeAltitude='35.1' />)", 35.1},
        {R"(<survey-cam:RelativeAltitude>35.1</survey-cam:RelativeAltitude>)", 35.1},
        {R"(<a:RelativeAltitude> -2.5e1 </a:RelativeAltitude>)", -25.0},
        // The first occurrence is a namespace mention, not a value: the next one is taken.
        {R"(<x RelativeAltitudeRef="m" a:RelativeAltitude="abc" b:RelativeAltitude="12"/>)", 12.0},
        {R"(<a:AbsoluteAltitude>100</a:AbsoluteAltitude>)", NAN},
        {R"(<a:RelativeAltitude="12)", NAN},
        {R"(a:RelativeAltitude>12)", NAN},
        {"", NAN},
    };
    for (const Case& c : cases) {
        const double v = readXmpNumber(QByteArray(c.packet), "RelativeAltitude");
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(v)) << c.packet;
        else
            EXPECT_DOUBLE_EQ(v, c.value) << c.packet;
    }
}

TEST(XmpNumber, PacketComesFromTheXmpSegmentOfTheImage)
{
    const QByteArray packet("<x:xmpmeta><a:RelativeAltitude>7.5</a:RelativeAltitude></x:xmpmeta>");
    const QByteArray soi("\xFF\xD8", 2);
    const QByteArray other("\xFF\xE1\x00\x08" "abcd\x00\x00", 10);
    EXPECT_EQ(extractXmpPacket(soi + other + xmpSegment(packet) + QByteArray("\xFF\xD9", 2)), packet);
    // The search ends at the start of scan, so a packet behind it is not found.
    EXPECT_TRUE(extractXmpPacket(soi + QByteArray("\xFF\xDA\x00\x02", 4) + xmpSegment(packet)).isEmpty());
    EXPECT_TRUE(extractXmpPacket(QByteArray("\xFF\xD9", 2) + xmpSegment(packet)).isEmpty());
    // A segment length longer than the bytes read gives what there is, never more.
    EXPECT_EQ(extractXmpPacket((soi + xmpSegment(packet)).left(2 + 4 + 29 + 10)), packet.left(10));
    EXPECT_TRUE(extractXmpPacket(soi + xmpSegment({})).isEmpty());

    // With GPS the relative altitude is read from the same prefix.
    Block b = gpsBlock(false, {{2, kRational, 3, 300}, {4, kRational, 3, 330}}, {1, 1, 0, 1, 0, 1}, {2, 1, 0, 1, 0, 1});
    // Dropping the first two bytes of the built file removes its own start marker, so the Exif
    // segment follows the XMP one in a single JPEG.
    const QByteArray jpeg = soi + xmpSegment(packet) + b.jpeg().mid(2);
    EXPECT_DOUBLE_EQ(exifGpsFromBytes(jpeg).relAlt, 7.5);
}

TEST(ExifDateTime, ValueLengthsAndOffsets)
{
    // The usual count is 20: 19 characters and the closing zero. A value at 250 would end at 270,
    // past the 256 bytes of the block. An offset of 0x80000000 turns negative in a signed 32-bit
    // number and could slip under a check of the upper bound.
    struct Case {
        const char* what;
        QByteArray text;
        quint32 count;
        quint32 offset;
        QDateTime expected;
    } cases[] = {
        {"full value", "2024:05:01 10:20:30", 20, 200, QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30))},
        {"shorter than 19", "2024:05:01 10:20", 17, 200, {}},
        {"not a date", "2024:13:01 10:20:30", 20, 200, {}},
        {"count over 256", "2024:05:01 10:20:30", 300, 200, {}},
        {"value past the block", "2024:05:01 10:20:30", 20, 250, {}},
        {"offset negative as int32", "2024:05:01 10:20:30", 20, 0x80000000u, {}},
    };
    for (bool be : {false, true}) {
        for (const Case& c : cases) {
            Block b(be, 256);
            b.ifd(8, {{306, kAscii, c.count, c.offset}});
            // At most 56 bytes fit between 200 and the end at 256; a longer text would make the
            // block grow.
            b.text(200, c.text.left(56));
            const QByteArray jpeg = b.jpeg();
            TiffView view;
            ASSERT_TRUE(findExifTiffInBytes(jpeg, view));
            EXPECT_EQ(exifDateTime(view), c.expected) << c.what;
        }
    }
}

TEST(ExifThumbnail, LengthAndPlaceOfThePreview)
{
    const QByteArray preview = noiseJpeg(8, 8);
    auto withPreview = [&](quint32 offset, quint32 length) {
        Block b(false, 64 + preview.size());
        // The preview is described by the second directory, reached through the next offset of the
        // first. The first ends at 8 + 18 = 26, and the second, from 30, ends at 60, so neither
        // touches the preview at 64.
        b.ifd(8, {{0x0110, kAscii, 4, ref('x')}}, 30);
        // Tags 513 and 514 hold the offset and the length of the JPEG preview.
        b.ifd(30, {{513, kLong, 1, offset}, {514, kLong, 1, length}});
        b.text(64, preview);
        TiffView view;
        const QByteArray jpeg = b.jpeg();
        EXPECT_TRUE(findExifTiffInBytes(jpeg, view));
        return exifThumbnail(view);
    };
    EXPECT_EQ(withPreview(64, preview.size()).size(), QSize(8, 8));
    EXPECT_TRUE(withPreview(64, 3).isNull());
    // The preview fills the block to its end, so one byte more already reaches outside and must be
    // refused, not shortened.
    EXPECT_TRUE(withPreview(64, preview.size() + 1).isNull());
    EXPECT_TRUE(withPreview(0xFFFFFFF0u, 0x20).isNull()); // offset + length wraps in 32 bits
}

TEST(ExifFiles, MissingOrForeignFilesGiveEmptyValues)
{
    QTemporaryDir dir;
    const QString text = dir.filePath("notes.jpg");
    // The name ends in .jpg, so the contents have to give the file away.
    ASSERT_TRUE(writeFile(text, "not a photograph"));
    for (const QString& path : {dir.filePath("missing.jpg"), text}) {
        EXPECT_FALSE(readExifGps(path).valid);
        EXPECT_FALSE(readExifLatLon(path).valid);
        EXPECT_FALSE(readExifDateTime(path).isValid());
        EXPECT_TRUE(readExifThumbnail(path).isNull());
    }
}

} // namespace
