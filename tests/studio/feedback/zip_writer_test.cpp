// The zip writer: CRC-32, DOS times, stored and deflated entries, the cap, and archives that real
// readers (Info-ZIP's unzip, Python's zipfile) accept.
#include "feedback/zip_writer.h"
#include "support/test_paths.h"
#include "zip_reading.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// Builds archives with ZipWriter and checks them from three sides: the entries it accepted, the
// bytes readZip gets back, and outside programs run as child processes. Random bytes can't be
// shrunk by deflate, so their stored size is known exactly and the cap can be tested to the byte,
// while repetitive log lines exercise compression. The noise is seeded, so the same call gives the
// same bytes in every run.
QByteArray noise(qsizetype n, quint32 seed)
{
    QByteArray b(n, '\0');
    QRandomGenerator g(seed);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = static_cast<char>(g.generate() & 0xFF);
    return b;
}

QByteArray text(int lines)
{
    QByteArray b;
    for (int i = 0; i < lines; ++i)
        b += "2026-12-26 11:00:00 stage at: block " + QByteArray::number(i % 17) + " matched\n";
    return b;
}

struct ToolRun {
    int exitCode = -1;
    QString output;
};

// Exit code -1 covers a program that can't be started, runs past two minutes or crashes, so a
// missing tool fails the test instead of skipping it. Merged channels put error output into the
// failure message.
ToolRun run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// DOS time counts in steps of two seconds, so second 59 is stored as 29 and read back as 58.
const QDateTime kTime(QDate(2026, 12, 26), QTime(23, 59, 59));

TEST(ZipWriter, Crc32OfTheCheckString)
{
    EXPECT_EQ(ZipWriter::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(ZipWriter::crc32(QByteArray()), 0u);
    EXPECT_EQ(ZipWriter::crc32(QByteArray(1, '\0')), 0xD202EF8Du);
}

TEST(ZipWriter, DosTimes)
{
    struct Case {
        QDateTime time;
        int year, month, day, hour, minute, halfSeconds;
    };
    // The year field has 7 bits and counts from 1980: 2026 gives 46, while 1979 is held at 0 and
    // 2150, which would be 170, at 127. Month, day and time are kept even then.
    const QList<Case> cases = {
        {kTime, 46, 12, 26, 23, 59, 29},
        {QDateTime(QDate(1979, 5, 4), QTime(1, 2, 3)), 0, 5, 4, 1, 2, 1},
        {QDateTime(QDate(2150, 1, 31), QTime(0, 0, 0)), 127, 1, 31, 0, 0, 0},
        {QDateTime(QDate(1980, 1, 1), QTime(12, 30, 58)), 0, 1, 1, 12, 30, 29},
    };
    for (const Case& c : cases) {
        quint16 time = 0, date = 0;
        ZipWriter::dosDateTime(c.time, &time, &date);
        // The date packs year, month and day into 7, 4 and 5 bits; the time packs hours, minutes
        // and half seconds into 5, 6 and 5.
        EXPECT_EQ(date >> 9, c.year) << c.time.toString().toStdString();
        EXPECT_EQ((date >> 5) & 0xF, c.month);
        EXPECT_EQ(date & 0x1F, c.day);
        EXPECT_EQ(time >> 11, c.hour);
        EXPECT_EQ((time >> 5) & 0x3F, c.minute);
        EXPECT_EQ(time & 0x1F, c.halfSeconds);
    }
}

TEST(ZipWriter, StoredAndDeflatedEntries)
{
    ZipWriter writer(0);
    const QByteArray log = text(2000);
    const QByteArray png = noise(5000, 1);
    ASSERT_TRUE(writer.addEntry("empty.txt", {}, kTime));
    ASSERT_TRUE(writer.addEntry("logs/session.log", log, kTime));
    ASSERT_TRUE(writer.addEntry("shot.png", png, kTime));
    ASSERT_TRUE(writer.addEntry("a.txt", "hi", kTime));

    const QList<ZipEntry>& e = writer.acceptedEntries();
    ASSERT_EQ(e.size(), 4);
    EXPECT_EQ(e[0].method, 0);
    EXPECT_EQ(e[0].crc32, 0u);
    EXPECT_EQ(e[0].uncompressedSize, 0u);
    EXPECT_TRUE(e[0].data.isEmpty());
    EXPECT_EQ(e[1].method, 8);
    EXPECT_LT(e[1].data.size(), log.size() / 10);
    EXPECT_EQ(e[2].method, 0); // deflate does not shrink noise
    EXPECT_EQ(e[3].method, 0); // nor two bytes
    // The 30-byte local header plus the 9 letters of empty.txt, which has no data.
    EXPECT_EQ(e[1].localOffset, 30u + 9u);

    // The deflate stream is the one zlib wraps for qCompress at level 9.
    const QByteArray wrapped = qCompress(log, 9);
    // qCompress puts a 4-byte length and a 2-byte zlib header in front and a 4-byte checksum
    // behind, so 6 bytes are skipped and 10 dropped in all.
    EXPECT_EQ(e[1].data, wrapped.mid(6, wrapped.size() - 10));

    const QByteArray zip = writer.finish();
    // finish() does not use up the writer; the cap test relies on calling it between additions.
    EXPECT_EQ(zip, writer.finish());
    EXPECT_EQ(zip.size(), writer.archiveSize());
    const QList<ReadEntry> back = readZip(zip);
    ASSERT_EQ(entryNames(back), (QStringList{"empty.txt", "logs/session.log", "shot.png", "a.txt"}));
    EXPECT_EQ(back[1].data, log);
    EXPECT_EQ(back[2].data, png);
    EXPECT_EQ(back[1].crc, ZipWriter::crc32(log));

    ZipWriter one(0);
    ASSERT_TRUE(one.addEntry("empty", {}, kTime));
    // Local header and name, directory record and name, end record: 108 bytes.
    EXPECT_EQ(one.finish().size(), 30 + 5 + 46 + 5 + 22);
}

TEST(ZipWriter, TheCapIsNeverPassed)
{
    const qint64 cap = 20000;
    ZipWriter writer(cap);
    ASSERT_TRUE(writer.addEntry("a.bin", noise(9000, 2), kTime));
    const QByteArray before = writer.finish();
    // The first entry makes 9108 bytes; this one would add 11000 + 86 and reach 20194. A refusal
    // must leave the archive byte for byte as it was.
    EXPECT_FALSE(writer.addEntry("b.bin", noise(11000, 3), kTime));
    EXPECT_EQ(writer.finish(), before);
    // A smaller one later still fits; one byte more than the cap allows does not.
    const qint64 room = cap - writer.archiveSize() - 30 - 46 - 2 * 5;
    // room is 20000 - 9108 - 86 = 10806, the 86 being both headers and the five-letter name twice.
    EXPECT_FALSE(writer.addEntry("c.bin", noise(room + 1, 4), kTime));
    EXPECT_TRUE(writer.addEntry("c.bin", noise(room, 4), kTime));
    EXPECT_EQ(writer.finish().size(), cap);

    ZipWriter unlimited(0);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(unlimited.addEntry(QString("n%1.bin").arg(i), noise(30000, i), kTime));
}

TEST(ZipWriter, NoMoreEntriesThanTheEndRecordCanCount)
{
    ZipWriter writer(0);
    for (int i = 0; i < 65535; ++i)
        ASSERT_TRUE(writer.addEntry(QString::number(i), {}, kTime));
    // With a cap of 0 only the entry count can refuse this: 65535 is the most a 16-bit field
    // holds.
    EXPECT_FALSE(writer.addEntry("one too many", {}, kTime));
    const QByteArray zip = writer.finish();
    EXPECT_EQ(zipLe(zip, zip.size() - 22 + 10, 2), 65535u);
}

TEST(ZipWriter, RealReadersAcceptTheArchive)
{
    QTemporaryDir dir;
    ZipWriter writer(0);
    const QList<QPair<QString, QByteArray>> files = {
        {"feedback.json", "{\n  \"summary\": \"无法打开工程\"\n}\n"},
        {"截图/第一张.png", noise(3000, 5)},
        {"logs/session.log", text(5000)},
        {"crash/crash_20261226_235959_pid42.txt", {}},
    };
    for (const auto& f : files)
        ASSERT_TRUE(writer.addEntry(f.first, f.second, kTime));
    const QString path = dir.filePath("bundle.zip");
    ASSERT_TRUE(testing_support::writeFile(path, writer.finish()));

    const ToolRun unzip = run("unzip", {"-t", path});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output.toStdString();
    EXPECT_TRUE(unzip.output.contains("No errors detected")) << unzip.output.toStdString();

    const ToolRun check = run("python3", {"-m", "zipfile", "-t", path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();

    // Python reads back the names, the bytes and the time stamps (to two seconds).
    const ToolRun listing = run("python3", {"-c",
        "import hashlib, sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.filename, hashlib.sha256(zipfile.ZipFile(sys.argv[1]).read(i)).hexdigest(), *i.date_time)\n",
        path});
    ASSERT_EQ(listing.exitCode, 0) << listing.output.toStdString();
    QStringList expected;
    for (const auto& f : files)
        expected << QString("%1 %2 2026 12 26 23 59 58")
                        .arg(f.first, QString::fromLatin1(QCryptographicHash::hash(f.second, QCryptographicHash::Sha256).toHex()));
    // trimmed() drops the last newline, which would otherwise leave an empty item at the end.
    // Comparing whole lists also checks the order.
    EXPECT_EQ(listing.output.trimmed().split('\n'), expected);
}

} // namespace
