// The feedback bundle: its entries, the tails it keeps of logs and crash files, what the cap
// leaves out (and names), and the environment text.
#include "feedback/feedback_dialog.h"
#include "support/test_paths.h"
#include "zip_reading.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

using testing_support::writeFile;

// The seed fixes the bytes, so a run can be repeated exactly. Random bytes hardly deflate, which
// keeps an entry's size in the archive close to n; the cap tests do their sums on that.
QByteArray noise(qsizetype n, quint32 seed)
{
    QByteArray b(n, '\0');
    QRandomGenerator g(seed);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = static_cast<char>(g.generate() & 0xFF);
    return b;
}

// Noise for the same reason as above: the PNG stays near three bytes a pixel, so 60 x 60 gives
// about 10800 bytes. The alpha byte is forced to FF, as an RGB32 pixel expects.
QImage noiseImage(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator g(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, g.generate() | 0xFF000000u);
    return image;
}

// Each test gets a fresh working directory and an input with every text field filled but no
// screenshots and no session log. includeLogs is left at its default, so tests that want the files
// kept out must clear it themselves.
class Bundle : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FeedbackDialog::BundleInput input;

    void SetUp() override
    {
        input.summary = "导出时崩溃";
        input.account = "user@example.invalid";
        input.description = "点击导出后程序退出";
        input.environment = "app=Tessaly 1.0.0";
        input.project = "survey";
        input.workingDir = dir.path();
    }
    // A file in the working directory whose modification time is `age` seconds in the past.
    QString put(const QString& name, const QByteArray& bytes, int age)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(writeFile(path, bytes));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        // Files written within one test would have nearly equal times, while the bundle's order
        // depends on them. The time is set after the content is written, since a later write would
        // move it again, and setFileTime needs the file open.
        EXPECT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime));
        return path;
    }
};

TEST_F(Bundle, ReportDescriptionAndScreenshots)
{
    // Two different sizes and seeds, so a swapped or repeated picture would show.
    input.screenshots = {noiseImage(40, 30, 1), noiseImage(20, 10, 2)};
    // A session line and a crash report both exist here, so their absence from the entry list is
    // owed to this switch alone.
    input.includeLogs = false;
    input.sessionLog = {"a line"};
    put("crash_20261226_100000_pid1.txt", "report", 10);
    const FeedbackDialog::Bundle bundle = FeedbackDialog::buildBundle(input);

    const QList<ReadEntry> entries = readZip(bundle.zip);
    EXPECT_EQ(entryNames(entries), (QStringList{"feedback.json", "description.txt", "screenshots/shot1.png", "screenshots/shot2.png"}));
    EXPECT_TRUE(bundle.skipped.isEmpty());
    // Compared byte for byte: compact JSON holding just these two keys, account before summary.
    // The upload sends these bytes as its meta part.
    EXPECT_EQ(bundle.meta, QByteArray(R"({"account":"user@example.invalid","summary":"导出时崩溃"})"));

    const QJsonObject report = QJsonDocument::fromJson(findEntry(entries, "feedback.json")->data).object();
    EXPECT_EQ(report.value("summary").toString(), input.summary);
    EXPECT_EQ(report.value("account").toString(), input.account);
    EXPECT_EQ(report.value("description").toString(), input.description);
    EXPECT_EQ(report.value("environment").toString(), input.environment);
    EXPECT_EQ(report.value("project").toString(), "survey");
    EXPECT_EQ(report.value("working_dir").toString(), dir.path());
    EXPECT_EQ(report.value("screenshots").toInt(), 2);
    EXPECT_TRUE(QDateTime::fromString(report.value("time").toString(), Qt::ISODate).isValid());
    // The description comes first, then an empty line, a line of three dashes and the environment
    // text, with no newline at the end.
    EXPECT_EQ(QString::fromUtf8(findEntry(entries, "description.txt")->data), "点击导出后程序退出\n\n---\napp=Tessaly 1.0.0");

    QImage shot;
    ASSERT_TRUE(shot.loadFromData(findEntry(entries, "screenshots/shot1.png")->data, "PNG"));
    // PNG loses nothing, so the pixels must match exactly once the decoded picture is back in the
    // format noiseImage used.
    EXPECT_EQ(shot.convertToFormat(QImage::Format_RGB32), input.screenshots[0]);
}

TEST_F(Bundle, LogsAndCrashFilesKeepTheirTails)
{
    for (int i = 1; i <= 25000; ++i)
        input.sessionLog << QString("line %1").arg(i);
    // Three MiB, of which the last 1048576 bytes are kept, that is from offset 2097152 on. Noise
    // makes a tail taken from the wrong offset differ.
    const QByteArray report = noise(3 * 1048576, 7);
    put("crash_20261226_100000_pid1.txt", report, 30);
    // An empty text report still gets an entry, whereas the empty dump of the same process, put
    // below, gets none.
    put("crash_20261226_100100_pid2.txt", {}, 20);
    put("crash_20261226_100000_pid1.dmp", "MDMP" + noise(5000, 8), 30);
    put("crash_20261226_100100_pid2.dmp", {}, 20);
    put("log.txt", "engine says hello\n", 5);
    put("crash_notes.md", "not a crash file", 1);

    const FeedbackDialog::Bundle bundle = FeedbackDialog::buildBundle(input);
    const QList<ReadEntry> entries = readZip(bundle.zip);
    // The order is part of the check: text reports newest first (pid2 is 20 s old, pid1 30 s),
    // then the engine's log, then the dumps.
    EXPECT_EQ(entryNames(entries), (QStringList{"feedback.json", "description.txt", "logs/session.log",
                                                "crash/crash_20261226_100100_pid2.txt", "crash/crash_20261226_100000_pid1.txt",
                                                "logs/engine_log.txt", "crash/crash_20261226_100000_pid1.dmp"}));
    // Neither the empty dump nor the unrelated crash_notes.md is reported: the list names what the
    // cap left out, not what was passed over for other reasons.
    EXPECT_TRUE(bundle.skipped.isEmpty());

    const QStringList lines = QString::fromUtf8(findEntry(entries, "logs/session.log")->data).split('\n');
    ASSERT_EQ(lines.size(), 20000);
    EXPECT_EQ(lines.first(), "line 5001");
    EXPECT_EQ(lines.last(), "line 25000");
    EXPECT_EQ(findEntry(entries, "crash/crash_20261226_100000_pid1.txt")->data, report.right(1048576));
    EXPECT_TRUE(findEntry(entries, "crash/crash_20261226_100100_pid2.txt")->data.isEmpty());
    EXPECT_EQ(findEntry(entries, "logs/engine_log.txt")->data, "engine says hello\n");
    EXPECT_TRUE(findEntry(entries, "crash/crash_20261226_100000_pid1.dmp")->data.startsWith("MDMP"));

    // The crash file's own time stamp goes into the archive.
    const QDateTime stamp = QFileInfo(dir.filePath("crash_20261226_100000_pid1.txt")).lastModified();
    const ReadEntry* e = findEntry(entries, "crash/crash_20261226_100000_pid1.txt");
    // A DOS time holds the hour in bits 11 to 15, the minute in bits 5 to 10 and half the seconds
    // below. 10:37:20 is 20480 + 1184 + 10 = 21674; shifted right by 5 that is 677, and its low
    // six bits give 37.
    EXPECT_EQ((e->dosTime >> 5) & 0x3F, stamp.time().minute());

    QTemporaryDir out;
    ASSERT_TRUE(writeFile(out.filePath("b.zip"), bundle.zip));
    QProcess unzip;
    // A second reader, independent of readZip, checks the archive's structure and checksums. The
    // test needs an unzip program on the path; without one waitForFinished returns false.
    unzip.start("unzip", {"-t", out.filePath("b.zip")});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();
}

TEST_F(Bundle, AMissingWorkingDirectoryStillSendsTheSessionLog)
{
    input.workingDir = dir.filePath("gone");
    input.sessionLog = {"one", "two"};
    const QList<ReadEntry> entries = readZip(FeedbackDialog::buildBundle(input).zip);
    EXPECT_EQ(entryNames(entries), (QStringList{"feedback.json", "description.txt", "logs/session.log"}));
    // Lines are joined with a newline between them and none after the last.
    EXPECT_EQ(findEntry(entries, "logs/session.log")->data, "one\ntwo");
}

TEST_F(Bundle, LinksInTheWorkingDirectoryAreNotFollowed)
{
    QTemporaryDir elsewhere;
    const QString secret = elsewhere.filePath("secret.txt");
    ASSERT_TRUE(writeFile(secret, "private key"));
    // One link for each kind of file the bundle collects: text report, dump and engine log.
    ASSERT_TRUE(QFile::link(secret, dir.filePath("crash_20261226_100000_pid1.txt")));
    ASSERT_TRUE(QFile::link(secret, dir.filePath("crash_20261226_100000_pid1.dmp")));
    ASSERT_TRUE(QFile::link(secret, dir.filePath("log.txt")));
    const FeedbackDialog::Bundle bundle = FeedbackDialog::buildBundle(input);
    EXPECT_EQ(entryNames(readZip(bundle.zip)), (QStringList{"feedback.json", "description.txt"}));
    EXPECT_FALSE(bundle.zip.contains("private key"));
    // Links are passed over silently; they are not listed as victims of the cap.
    EXPECT_TRUE(bundle.skipped.isEmpty());
}

TEST_F(Bundle, TheCapLeavesOutWhatDoesNotFitAndNamesIt)
{
    const qint64 cap = 100000;
    // Newest first: two dumps fit, the third does not, the smallest and oldest still does.
    put("crash_20261226_100004_pid4.dmp", noise(40000, 4), 10);
    // The sums: 40000 + 40000 leaves under 20000 of the 100000, so the third dump of 40000 is
    // refused, but the 1000 bytes of pid1 still fit. One refusal must not end the search.
    put("crash_20261226_100003_pid3.dmp", noise(40000, 3), 20);
    put("crash_20261226_100002_pid2.dmp", noise(40000, 2), 30);
    put("crash_20261226_100001_pid1.dmp", noise(1000, 1), 40);
    // Larger than the whole archive may be: left out whole, though its zeros would deflate to
    // almost nothing, and never cut to its last bytes.
    put("crash_20261226_100005_pid5.dmp", QByteArray(cap + 1, '\0'), 5);

    const FeedbackDialog::Bundle bundle = FeedbackDialog::buildBundle(input, cap);
    EXPECT_LE(bundle.zip.size(), cap);
    EXPECT_EQ(entryNames(readZip(bundle.zip)), (QStringList{"feedback.json", "description.txt",
                                                            "crash/crash_20261226_100004_pid4.dmp",
                                                            "crash/crash_20261226_100003_pid3.dmp",
                                                            "crash/crash_20261226_100001_pid1.dmp"}));
    // Names appear in the order the files were considered, newest first: pid5 is 5 s old, pid2 30
    // s. Dumps are named by bare file name, without the crash/ folder.
    EXPECT_EQ(bundle.skipped, (QStringList{"crash_20261226_100005_pid5.dmp", "crash_20261226_100002_pid2.dmp"}));
    // The size is worked out from the real archive, as its exact length depends on the deflated
    // entries; at roughly 81000 bytes it shows as 0.1 MB.
    EXPECT_EQ(FeedbackDialog::uploadingText(bundle),
              QString("正在上传（%1 MB）…\n因体积上限未附带：crash_20261226_100005_pid5.dmp、crash_20261226_100002_pid2.dmp")
                  .arg(double(bundle.zip.size()) / 1048576.0, 0, 'f', 1));
}

TEST_F(Bundle, AScreenshotThatDoesNotFitIsNamedByItsEntry)
{
    input.includeLogs = false;
    // About 10800, 67500 and 2700 bytes as PNG. The second exceeds the cap of 60000 by itself, and
    // the third is still tried after it.
    input.screenshots = {noiseImage(60, 60, 1), noiseImage(150, 150, 2), noiseImage(30, 30, 3)};
    const FeedbackDialog::Bundle bundle = FeedbackDialog::buildBundle(input, 60000);
    EXPECT_EQ(bundle.skipped, (QStringList{"screenshots/shot2.png"}));
    // The third picture keeps its own number, shot3, so the gap matches the name in the skipped
    // list.
    EXPECT_EQ(entryNames(readZip(bundle.zip)),
              (QStringList{"feedback.json", "description.txt", "screenshots/shot1.png", "screenshots/shot3.png"}));
}

TEST(FeedbackEnvironment, DeviceIsAHashOfTheMachineId)
{
    const QString text = FeedbackDialog::environmentText("survey", "0123456789abcdef0123456789abcdef");
    const QStringList lines = text.split('\n');
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], "app=Tessaly 1.0.0");
    EXPECT_TRUE(lines[1].startsWith("os="));
    EXPECT_EQ(lines[2], "cpu=" + QSysInfo::currentCpuArchitecture());
    // Sixteen hex digits are the first 8 bytes of the SHA-256. The id itself does not appear in
    // the line.
    EXPECT_EQ(lines[3], "device=" + QString::fromLatin1(QCryptographicHash::hash("0123456789abcdef0123456789abcdef",
                                                                                 QCryptographicHash::Sha256).toHex().left(16)));
    EXPECT_EQ(lines[4], "project=survey");
    // mid(5) drops the five characters of the key and its equals sign, leaving the ISO time.
    EXPECT_TRUE(QDateTime::fromString(lines[5].mid(5), Qt::ISODate).isValid());
    // No machine id: said so, rather than the hash of nothing.
    EXPECT_EQ(FeedbackDialog::environmentText("survey", {}).split('\n')[3], "device=unknown (no machine id)");
}

} // namespace
