// Position, altitude, relative altitude and capture time of 2,000 photographs from the page
// cache: our prefix reader against exiv2 reading the same tags and against the bare open, 16 KiB
// read and close of each file, in the same run. The photographs
// are copies of one noise JPEG whose metadata exiftool wrote (GPS, time, a drone-style XMP packet
// with RTK fields, a preview), about 400 KB each, read once before timing so they are cached.
#include "scene/exif_metadata.h"

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <memory>

namespace {

// Times two metadata readers over 2,000 identical photographs, with a bare open, read and close of
// each file as the lower bound. The benchmarks share the files through flight(), which builds them
// once with the exiftool program and sets ok at the very end; a benchmark that finds ok false
// skips itself. Both readers fill a Reading, so BM_ReadFlight can take either as its template
// argument and compare the two on the first photograph before timing. The exiv2 reader also
// depends on main registering the XMP namespace first.
constexpr int kPhotos = 2000;

// Owns the temporary folder, so the paths stay valid as long as this object lives.
struct Flight {
    QTemporaryDir dir;
    std::vector<QString> paths;
    bool ok = false;
};

QByteArray noiseJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same pixels on each run, and noise compresses badly, which keeps
    // the files large.
    QRandomGenerator rng(11);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, rng.generate() | 0xFF000000u);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

Flight& flight()
{
    // The lambda runs once even when it fails: later callers get the same Flight with ok false,
    // and nothing is retried.
    static Flight f = [] {
        Flight out;
        const QString base = out.dir.filePath("base.jpg");
        const QString thumb = out.dir.filePath("thumb.jpg");
        if (!writeBytes(base, noiseJpeg(800, 600)) || !writeBytes(thumb, noiseJpeg(160, 120)))
            return out;
        QProcess p;
        // The "#" in GPSAltitudeRef#=0 passes the raw value instead of its printed form, and "<="
        // takes the thumbnail from the contents of a file. The config file is passed first because
        // exiftool requires -config ahead of the other arguments.
        p.start("exiftool", {"-config", TESSALY_EXIFTOOL_CONFIG, "-q", "-q", "-overwrite_original", "-GPSLatitude=22 32 17.3", "-GPSLatitudeRef=N",
                             "-GPSLongitude=114 3 36.25", "-GPSLongitudeRef=E", "-GPSAltitude=150.3",
                             "-GPSAltitudeRef#=0", "-DateTimeOriginal=2024:05:01 10:20:30", "-ModifyDate=2024:05:01 10:20:30",
                             "-Make=Tessaly", "-Model=TS-20", "-FocalLength=8.8", "-ISO=100",
                             "-XMP-tessaly-drone:AbsoluteAltitude=+150.30", "-XMP-tessaly-drone:RelativeAltitude=+35.10",
                             "-XMP-tessaly-drone:GimbalPitchDegree=-90.0", "-XMP-tessaly-drone:RtkFlag=50",
                             "-XMP-tessaly-drone:RtkStdLon=0.01", "-XMP-tessaly-drone:RtkStdLat=0.01",
                             "-XMP-tessaly-drone:RtkStdHgt=0.02", "-ThumbnailImage<=" + thumb, base});
        // A program that cannot be started also makes waitForFinished return false, so a missing
        // exiftool ends here with ok still false.
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            return out;
        QFile baseFile(base);
        if (!baseFile.open(QIODevice::ReadOnly))
            return out;
        const QByteArray bytes = baseFile.readAll();
        for (int i = 0; i < kPhotos; ++i) {
            // Zero-padded to four digits: TS_0000.JPG to TS_1999.JPG.
            const QString path = out.dir.filePath(QStringLiteral("TS_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
            if (!writeBytes(path, bytes))
                return out;
            out.paths.push_back(path);
        }
        // Into the page cache.
        for (const QString& path : out.paths) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                benchmark::DoNotOptimize(file.readAll().size());
        }
        std::fprintf(stderr, "%d photographs of %lld bytes\n", kPhotos, static_cast<long long>(bytes.size()));
        out.ok = true;
        return out;
    }();
    return f;
}

// NaN marks a value that was not found, and 0 a missing time.
struct Reading {
    double lat = NAN, lon = NAN, alt = NAN, relAlt = NAN;
    long long time = 0;
};

Reading readOurs(const QString& path)
{
    const ExifPhoto photo = readExifPhoto(path);
    const scene::ImageGeo& geo = photo.geo;
    return {geo.lat, geo.lon, geo.alt, geo.relAlt, photo.time.isValid() ? photo.time.toSecsSinceEpoch() : 0};
}

// The floor under any prefix reader: open, one read of the first 16 KiB, close.
void BM_PlainRead16KiBPeer(benchmark::State& state)
{
    Flight& f = flight();
    if (!f.ok) {
        state.SkipWithError("could not make the photographs (is exiftool installed?)");
        return;
    }
    // Names are encoded ahead of the loop, so the timed part is little more than the three system
    // calls per file.
    std::vector<QByteArray> names;
    for (const QString& path : f.paths)
        names.push_back(QFile::encodeName(path));
    static char buffer[16 * 1024];
    for (auto _ : state) {
        long long sum = 0;
        for (const QByteArray& name : names) {
            const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            sum += ::read(fd, buffer, sizeof buffer);
            ::close(fd);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.paths.size()));
}

// A zero denominator yields 0 instead of a division by zero.
double rational(const Exiv2::Value& v, long i)
{
    const Exiv2::Rational r = v.toRational(i);
    return r.second == 0 ? 0.0 : double(r.first) / double(r.second);
}

// Degrees, minutes and seconds to decimal degrees: 22, 32, 17.3 gives 22 + 0.533333 + 0.004806 =
// 22.538139.
double dms(const Exiv2::Value& v)
{
    return rational(v, 0) + rational(v, 1) / 60.0 + rational(v, 2) / 3600.0;
}

Reading readExiv2(const QString& path)
{
    Reading r;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path.toStdString());
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        // Returns null for an absent tag; otherwise the pointer refers into the image's own data
        // and must not outlive image.
        auto find = [&](const char* key) {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            return it == exif.end() ? nullptr : &it->value();
        };
        const Exiv2::Value* lat = find("Exif.GPSInfo.GPSLatitude");
        const Exiv2::Value* lon = find("Exif.GPSInfo.GPSLongitude");
        if (lat && lon && lat->count() == 3 && lon->count() == 3) {
            const Exiv2::Value* latRef = find("Exif.GPSInfo.GPSLatitudeRef");
            const Exiv2::Value* lonRef = find("Exif.GPSInfo.GPSLongitudeRef");
            // A missing reference counts as north, and below as east.
            r.lat = dms(*lat) * (latRef && latRef->toString() == "S" ? -1 : 1);
            r.lon = dms(*lon) * (lonRef && lonRef->toString() == "W" ? -1 : 1);
            // Both heights are read inside the position branch, so a photograph without a full
            // latitude and longitude keeps them as NaN.
            if (const Exiv2::Value* alt = find("Exif.GPSInfo.GPSAltitude")) {
                const Exiv2::Value* ref = find("Exif.GPSInfo.GPSAltitudeRef");
                r.alt = rational(*alt, 0) * (ref && ref->toLong(0) == 1 ? -1 : 1);
            }
            const Exiv2::XmpData& xmp = image->xmpData();
            // The value is text with an explicit sign, such as "+35.10", which stod accepts.
            const auto rel = xmp.findKey(Exiv2::XmpKey("Xmp.tessaly-drone.RelativeAltitude"));
            if (rel != xmp.end())
                r.relAlt = std::stod(rel->value().toString());
        }
        const Exiv2::Value* time = find("Exif.Photo.DateTimeOriginal");
        if (!time)
            time = find("Exif.Image.DateTime");
        if (time) {
            // Exif writes "2024:05:01 10:20:30"; replacing characters 4, 7 and 10 gives
            // "2024-05-01T10:20:30", which Qt parses as an ISO date. Anything after the seconds is
            // cut off first.
            QString text = QString::fromStdString(time->toString()).left(19);
            if (text.size() == 19) {
                text[4] = text[7] = QLatin1Char('-');
                text[10] = QLatin1Char('T');
                const QDateTime t = QDateTime::fromString(text, Qt::ISODate);
                r.time = t.isValid() ? t.toSecsSinceEpoch() : 0;
            }
        }
    } catch (const Exiv2::AnyError&) {
    }
    // After an exiv2 error the fields filled so far are returned and the rest keep NaN or 0.
    return r;
}

template <Reading (*Read)(const QString&)>
void BM_ReadFlight(benchmark::State& state)
{
    Flight& f = flight();
    if (!f.ok) {
        state.SkipWithError("could not make the photographs (is exiftool installed?)");
        return;
    }
    // Both readers must agree before either is timed.
    const Reading ours = readOurs(f.paths.front());
    const Reading peer = readExiv2(f.paths.front());
    // A comparison with NaN is false, so a relative altitude missing from our reading would pass
    // its tolerance test; isnan catches that. The test for time 0 catches the case where both
    // readers found no time and therefore agree.
    if (std::fabs(ours.lat - peer.lat) > 1e-6 || std::fabs(ours.lon - peer.lon) > 1e-6
        || std::fabs(ours.alt - peer.alt) > 1e-6 || std::fabs(ours.relAlt - peer.relAlt) > 1e-9 || ours.time != peer.time
        || ours.time == 0 || std::isnan(ours.relAlt)) {
        std::fprintf(stderr, "ours %.9f %.9f %.3f %.3f %lld / exiv2 %.9f %.9f %.3f %.3f %lld\n", ours.lat, ours.lon,
                     ours.alt, ours.relAlt, ours.time, peer.lat, peer.lon, peer.alt, peer.relAlt, peer.time);
        state.SkipWithError("the two readers disagree");
        return;
    }
    for (auto _ : state) {
        // Summing the fields makes the result depend on each reading, so the compiler cannot drop
        // the work.
        double sum = 0;
        for (const QString& path : f.paths) {
            const Reading r = Read(path);
            sum += r.lat + r.lon + r.alt + r.relAlt + double(r.time);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.paths.size()));
}

} // namespace

BENCHMARK_TEMPLATE(BM_ReadFlight, readOurs)->Name("BM_Tessaly_2000Photos")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ReadFlight, readExiv2)->Name("BM_Exiv2_2000Photos")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead16KiBPeer)->Name("BM_PlainRead16KiB_2000Photos")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Exiv2::XmpParser::initialize();
    // Exiv2 rejects a key whose prefix it does not know. Without this line the XmpKey in readExiv2
    // would throw, leaving the relative altitude NaN and the time 0, and the readers would
    // disagree.
    Exiv2::XmpProperties::registerNs("http://ns.tessaly.invalid/drone/1.0/", "tessaly-drone");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Exiv2::XmpParser::terminate();
    return 0;
}
