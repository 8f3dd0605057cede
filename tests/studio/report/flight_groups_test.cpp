// Flights from capture times, written into real JPEGs by exiftool, and the folder fallback when
// too few photos carry a time.
#include "report_fixture.h"

#include "report/flight_groups.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

using namespace report_testing;

namespace {

// Each test writes or names image files, wraps their paths into a triangulation result with
// resultOf and hands that to groupPhotosByFlight. The order of the path list is kept throughout,
// so element i of groupOfPhoto speaks of the i-th path. GoogleTest builds a new fixture for each
// test, so the same folder and file names can be used again without meeting old files.
class FlightGroupsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    // Photos in `folder`, the i-th with the capture time `times[i]` ("" for none), written by one
    // exiftool run.
    QStringList photos(const QString& folder, const QStringList& times)
    {
        // QImage::save does not create directories, so the folder has to exist before the first
        // photo is written.
        QDir().mkpath(dir.filePath(folder));
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        QStringList paths;
        QByteArray args;
        for (int i = 0; i < times.size(); ++i) {
            const QString path = dir.filePath(QStringLiteral("%1/TS_%2.JPG").arg(folder).arg(i, 4, 10, QLatin1Char('0')));
            EXPECT_TRUE(image.save(path, "JPEG"));
            paths << path;
            // An untimed photo is already in the returned list, which keeps its index equal to
            // that in `times`; it only gets no exiftool command.
            if (times[i].isEmpty())
                continue;
            // An exiftool argument file holds one argument a line, and -execute closes one
            // command, so each photo gets its own time within a single process.
            // -overwrite_original keeps exiftool from leaving a backup copy beside the photo.
            args += "-q\n-overwrite_original\n-DateTimeOriginal=" + times[i].toUtf8() + "\n" + path.toUtf8() + "\n-execute\n";
        }
        if (!args.isEmpty()) {
            const QString argFile = dir.filePath("args.txt");
            testing_support::writeFile(argFile, args);
            QProcess exiftool;
            exiftool.start("exiftool", {"-@", argFile});
            // The exit code means something only after the process has ended; the wait also fails
            // when exiftool could not be started.
            EXPECT_TRUE(exiftool.waitForFinished(120000));
            EXPECT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().toStdString();
        }
        return paths;
    }

    // Photo i gets id i and a centre one unit further east. The files need not exist, which the
    // folder test makes use of.
    static scene::AtResult resultOf(const QStringList& paths)
    {
        scene::AtResult r;
        for (int i = 0; i < paths.size(); ++i)
            r.photos.append(nadirPhoto(i, paths[i], i, 0, 100));
        return r;
    }
};

TEST_F(FlightGroupsTest, FourTimedOfTenGroupByFolderFiveByTime)
{
    // Ten empty strings, that is ten photos without a time, of which the first four then get 10:00
    // to 10:03.
    QStringList times(10);
    for (int i = 0; i < 4; ++i)
        times[i] = QStringLiteral("2026:05:01 10:0%1:00").arg(i);
    // Names restart at TS_0000 in each folder, so only the folder part of the path tells the two
    // sets apart.
    QStringList paths = photos("A", times.mid(0, 5)) + photos("B", times.mid(5));
    FlightGroups g = groupPhotosByFlight(resultOf(paths));
    EXPECT_FALSE(g.byTime);
    EXPECT_EQ(g.labels, (QStringList{"A", "B"}));
    EXPECT_EQ(g.photoCounts, (QList<int>{5, 5}));
    EXPECT_EQ(g.groupOfPhoto, (QList<int>{0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
    EXPECT_TRUE(g.firstTime.isNull());

    // The second call to photos saves the JPEGs anew before tagging them. The fifth time lies 6
    // minutes after 10:03, well within one flight.
    times[9] = QStringLiteral("2026:05:01 10:09:00");
    paths = photos("A", times.mid(0, 5)) + photos("B", times.mid(5));
    g = groupPhotosByFlight(resultOf(paths));
    EXPECT_TRUE(g.byTime);
    EXPECT_EQ(g.labels, QStringList{"架次 1（05-01 10:00–10:09）"});
    // Once times decide, folders play no part: photo 9 from B joins the four from A, and photos
    // without a time get -1 and are missing from photoCounts.
    EXPECT_EQ(g.groupOfPhoto, (QList<int>{0, 0, 0, 0, -1, -1, -1, -1, -1, 0}));
    EXPECT_EQ(g.photoCounts, QList<int>{5});
    EXPECT_EQ(g.firstTime, QDateTime(QDate(2026, 5, 1), QTime(10, 0)));
    EXPECT_EQ(g.lastTime, QDateTime(QDate(2026, 5, 1), QTime(10, 9)));
}

TEST_F(FlightGroupsTest, AGapOfMoreThan900SecondsStartsAFlight)
{
    // Out of order on disk; 900 s joins, 901 s opens; the second flight crosses midnight.
    const QStringList paths = photos("F", {"2026:05:31 23:40:00", "2026:05:01 10:00:00", "2026:05:01 10:15:00",
                                           "2026:05:01 10:30:01", "2026:06:01 00:20:00", "2026:06:01 00:05:00",
                                           "2026:05:31 23:55:00"});
    const FlightGroups g = groupPhotosByFlight(resultOf(paths));
    ASSERT_TRUE(g.byTime);
    // The label carries the date of the start only, so the flight that ends on 06-01 still reads
    // 05-31. Seconds are dropped, and a flight of one photo shows the same minute twice.
    EXPECT_EQ(g.labels, (QStringList{"架次 1（05-01 10:00–10:15）", "架次 2（05-01 10:30–10:30）", "架次 3（05-31 23:40–00:20）"}));
    EXPECT_EQ(g.groupOfPhoto, (QList<int>{2, 0, 0, 1, 2, 2, 2}));
    EXPECT_EQ(g.photoCounts, (QList<int>{2, 1, 4}));
}

TEST_F(FlightGroupsTest, OneTimedPhotoOfThreeIsAFlight)
{
    // One of three is enough while four of ten are not, which fits a threshold of half the count
    // in integer division: 3 / 2 = 1, 10 / 2 = 5.
    const FlightGroups g = groupPhotosByFlight(resultOf(photos("F", {"", "2026:05:01 08:30:00", ""})));
    EXPECT_TRUE(g.byTime);
    EXPECT_EQ(g.labels, QStringList{"架次 1（05-01 08:30–08:30）"});
    EXPECT_EQ(g.groupOfPhoto, (QList<int>{-1, 0, -1}));
}

TEST_F(FlightGroupsTest, FoldersByNameWithTheRootLabelled)
{
    // None of these files is created, so no time can be found. The two `flight` folders have
    // different parents and separators yet form one group, and a drive root and "/" share the root
    // label.
    const FlightGroups g = groupPhotosByFlight(resultOf({"C:/TS_0001.JPG", "D:/a/flight/TS_0002.JPG", "D:\\b\\flight\\TS_0003.JPG",
                                                         "/TS_0004.JPG", "E:/x/TS_0005.JPG"}));
    EXPECT_FALSE(g.byTime);
    EXPECT_EQ(g.labels, (QStringList{"（根目录）", "flight", "x"}));
    EXPECT_EQ(g.groupOfPhoto, (QList<int>{0, 1, 1, 0, 2}));
    EXPECT_EQ(g.photoCounts, (QList<int>{2, 2, 1}));

    const FlightGroups none = groupPhotosByFlight(scene::AtResult());
    EXPECT_TRUE(none.labels.isEmpty());
    EXPECT_TRUE(none.groupOfPhoto.isEmpty());
    EXPECT_FALSE(none.byTime);
}

TEST_F(FlightGroupsTest, BeyondSixThousandPhotosNoFileIsRead)
{
    // All links lead to this one timed JPEG, so a time could be read for each path and only the
    // number of photos can cause the fallback.
    const QString timed = photos("T", {"2026:05:01 10:00:00"}).first();
    QStringList paths;
    for (int i = 0; i < 6001; ++i) {
        const QString link = dir.filePath(QStringLiteral("L/TS_%1.JPG").arg(i));
        QDir().mkpath(dir.filePath("L"));
        ASSERT_TRUE(QFile::link(timed, link));
        paths << link;
    }
    FlightGroups g = groupPhotosByFlight(resultOf(paths));
    EXPECT_FALSE(g.byTime);
    EXPECT_EQ(g.labels, QStringList{"L"});
    // With exactly 6000 photos the times are read again, which pins the limit from both sides.
    paths.removeLast();
    g = groupPhotosByFlight(resultOf(paths));
    EXPECT_TRUE(g.byTime);
}

} // namespace
