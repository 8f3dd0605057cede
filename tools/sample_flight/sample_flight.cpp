// tessaly-sample-flight <folder> [--cols N] [--rows N] [--no-rtk]
//
// Writes the photographs of a small survey flight: a serpentine grid (6 x 5 by default) at
// 100 m above the ground near Shenzhen (22.55 N, 114.05 E), 30 m between photographs and
// between lines, each a nadir view of the same synthetic ground the processing stand-in
// triangulates. exiftool writes the tags: camera make and model, focal length, capture time,
// GPS position and altitude, and the vendor's XMP relative altitude and RTK state (namespace
// "tessaly-drone", which exiftool learns from data/tessaly-xmp.config beside this program).
#include "geo_frame.h"
#include "flight_area.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double kCentreLat = 22.55;
constexpr double kCentreLon = 114.05;
constexpr double kGroundHeight = 20.0;  // metres, the ground's GPS height
constexpr double kFlightHeight = 100.0; // above the ground
constexpr double kSpacing = 30.0;
constexpr int kWidth = 1368, kHeight = 912;
constexpr double kFocalMm = 8.8, kSensorWidthMm = 13.2;

QRgb groundPixel(const corva::GroundArea& area, double e, double n)
{
    const auto c = corva::groundColourAtLocal(area, e, n);
    // Small-scale texture so that every patch of the photographs has detail of its own.
    const double t = std::sin(e * 1.7 + std::sin(n * 0.9) * 2.0) * std::cos(n * 1.3 - std::sin(e * 0.7));
    const double road = std::fabs(std::fmod(std::fabs(e + 0.3 * n), 60.0) - 30.0) < 1.5 ? 60.0 : 0.0;
    auto ch = [&](int v) { return std::clamp(static_cast<int>(v + 25 * t + road), 0, 255); };
    return qRgb(ch(c[0]), ch(c[1]), ch(c[2]));
}

QImage renderNadir(const corva::GroundArea& area, double ce, double cn, double height)
{
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    const double f = kFocalMm * kWidth / kSensorWidthMm;
    for (int v = 0; v < kHeight; ++v) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(v));
        for (int u = 0; u < kWidth; ++u) {
            const double e = ce + (u + 0.5 - kWidth / 2.0) / f * height;
            const double n = cn - (v + 0.5 - kHeight / 2.0) / f * height;
            line[u] = groundPixel(area, e, n);
        }
    }
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int cols = 6, rows = 5;
    bool rtk = true;
    QString folder;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--cols" && i + 1 < args.size())
            cols = args[++i].toInt();
        else if (args[i] == "--rows" && i + 1 < args.size())
            rows = args[++i].toInt();
        else if (args[i] == "--no-rtk")
            rtk = false;
        else
            folder = args[i];
    }
    if (folder.isEmpty() || cols < 1 || rows < 1 || cols * rows > 400) {
        std::fprintf(stderr, "usage: tessaly-sample-flight <folder> [--cols N] [--rows N] [--no-rtk]\n");
        return 1;
    }
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty()) {
        std::fprintf(stderr, "exiftool not found (Debian package libimage-exiftool-perl)\n");
        return 1;
    }
    const QString xmpConfig = QCoreApplication::applicationDirPath() + QStringLiteral("/data/tessaly-xmp.config");
    if (!QFile::exists(xmpConfig)) {
        std::fprintf(stderr, "exiftool configuration not found: %s\n", qPrintable(xmpConfig));
        return 1;
    }
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }

    const QString argPath = QDir(folder).filePath(QStringLiteral(".exiftool-args"));
    QFile argFile(argPath);
    if (!argFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(argPath));
        return 1;
    }
    QTextStream tags(&argFile);
    // The ground the stand-in will make of this flight (its output system for WGS 84 input).
    const double f = kFocalMm * kWidth / kSensorWidthMm;
    std::vector<corva::Footprint> prints;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            prints.push_back({(c - (cols - 1) / 2.0) * kSpacing, (r - (rows - 1) / 2.0) * kSpacing, 0.5 * kWidth / f * kFlightHeight,
                              0.5 * kHeight / f * kFlightHeight});
    const corva::GroundArea area = corva::groundAreaFor(kCentreLat, kCentreLon, kGroundHeight,
                                                        corva::outputEpsgFor(4326, kCentreLat, kCentreLon), prints, 0);
    int index = 0;
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < cols; ++k) {
            const int c = r % 2 == 0 ? k : cols - 1 - k; // serpentine lines
            const double e = (c - (cols - 1) / 2.0) * kSpacing;
            const double n = (r - (rows - 1) / 2.0) * kSpacing;
            const double groundHere = kGroundHeight; // the flight keeps its height over the base ground
            const corva::Geodetic g = corva::enuToGeodetic(corva::Enu {e, n, groundHere + kFlightHeight}, kCentreLat, kCentreLon);
            ++index;
            const QString name = QStringLiteral("TS_%1.JPG").arg(index, 4, 10, QLatin1Char('0'));
            const QString path = QDir(folder).filePath(name);
            // The ground sits at kGroundHeight in the frame the stand-in builds from these tags.
            QImage img = renderNadir(area, e, n, kFlightHeight);
            if (!img.save(path, "JPEG", 85)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            const int seconds = 20 * 60 + 30 + 2 * (index - 1);
            const QString when = QStringLiteral("2024:05:01 10:%1:%2")
                                     .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                                     .arg(seconds % 60, 2, 10, QLatin1Char('0'));
            tags << "-overwrite_original\n-Make=Tessaly\n-Model=TS-20\n"
                 << "-FocalLength=" << kFocalMm << "\n-FocalLengthIn35mmFormat=24\n"
                 << "-DateTimeOriginal=" << when << "\n-CreateDate=" << when << "\n"
                 << QString::asprintf("-GPSLatitude=%.9f\n-GPSLatitudeRef=N\n-GPSLongitude=%.9f\n-GPSLongitudeRef=E\n", g.lat, g.lon)
                 << QString::asprintf("-GPSAltitude=%.3f\n-GPSAltitudeRef=0\n", g.h)
                 << QString::asprintf("-XMP-tessaly-drone:RelativeAltitude=+%.2f\n-XMP-tessaly-drone:AbsoluteAltitude=+%.2f\n",
                                      kFlightHeight, g.h);
            if (rtk)
                tags << "-XMP-tessaly-drone:RtkFlag=50\n-XMP-tessaly-drone:RtkStdLon=0.012\n-XMP-tessaly-drone:RtkStdLat=0.015\n"
                        "-XMP-tessaly-drone:RtkStdHgt=0.031\n";
            tags << path << "\n-execute\n";
        }
    }
    tags.flush();
    argFile.close();

    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(exiftool, {QStringLiteral("-config"), xmpConfig, QStringLiteral("-q"), QStringLiteral("-@"), argPath});
    const bool finished = tool.waitForFinished(300000);
    QFile::remove(argPath);
    if (!finished || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        std::fprintf(stderr, "exiftool failed: %s\n", tool.readAll().constData());
        return 1;
    }
    std::printf("%d photographs in %s\n", index, qPrintable(QDir(folder).absolutePath()));
    return 0;
}
