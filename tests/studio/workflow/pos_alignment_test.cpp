// Reading POS text files and matching their lines to the project's photographs, and the POS
// store they become.
#include "workflow/pos_alignment.h"

#include "studio/app/dialog_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <optional>

using testing_support::readFile;
using testing_support::writeFile;

namespace {

// The photographs that every POS line is matched against, picked for their awkward names: two
// folders share TS_0001.JPG, one name has a second dot and one photo is a tif. The tests write POS
// text to a temporary file, pass it with this list to alignPosFile and check the entries, which
// the last test turns into a store. The order matters: a bare TS_0001 goes to the later of the
// two, the one in south.
const QStringList kImages = {
    "/data/north/TS_0001.JPG", "/data/north/TS_0002.JPG", "/data/south/TS_0001.JPG",
    "/data/flight/TS_0003.tif", "/data/flight/TS.0004.JPG",
};

struct Expected {
    const char* image;
    double x, y, z;
    // Empty when the entry must have no accuracies of its own.
    std::optional<std::array<double, 3>> sigma;
};

// Columns count from 0. The name and the three coordinates take 0 to 3 by default, so the
// accuracies follow at 4 to 6.
PosColumns withSigma()
{
    PosColumns c;
    c.sigmaEast = 4;
    c.sigmaNorth = 5;
    c.sigmaHeight = 6;
    return c;
}

// The rows are lines of the file, so blank lines and comments use up the count too.
PosColumns skipping(int rows)
{
    PosColumns c;
    c.skipRows = rows;
    return c;
}

} // namespace

TEST(PosAlignment, LinesMatchPhotographsAsTheFileNamesThem)
{
    struct Case {
        const char* what;
        QByteArray text;
        PosColumns columns;
        // Counts the lines with enough cells, whether or not they match: "TS_9999 1 2 3" is a
        // record, "TS_0002 1 2" is not.
        int records;
        // Matched lines in file order; several lines for one photograph each keep their own entry.
        QList<Expected> entries;
    };
    const std::array<double, 3> s{0.02, 0.03, 0.05};
    // Some rows depend on how a name is cut. "TS.0004" without an extension loses ".0004" as if
    // that were one, so it is a record without an entry. "other\TS_0001" names a folder that no
    // photo has and falls back to the same photo as the bare name. An empty cell is kept as a
    // cell: with no height the line gets 0, with no north it is dropped, and the accuracies behind
    // it stay in their columns.
    const QList<Case> cases = {
        {"skip 3 counts blank and comment lines", "TS_0002 1 2 3\n\n# c\nTS_0002 10 20 30\n", skipping(3), 1,
         {{"/data/north/TS_0002.JPG", 10, 20, 30, {}}}},
        {"comment after blanks, blank lines", "   # TS_0002 1 2 3\n\n   \nTS_0002 4 5 6\n", {}, 1,
         {{"/data/north/TS_0002.JPG", 4, 5, 6, {}}}},
        {"extension missing, other or in other case", "ts_0003.JPG 1 2 3\nTS_0003 4 5 6\nts_0002.png 7 8 9\n", {}, 3,
         {{"/data/flight/TS_0003.tif", 1, 2, 3, {}},
          {"/data/flight/TS_0003.tif", 4, 5, 6, {}},
          {"/data/north/TS_0002.JPG", 7, 8, 9, {}}}},
        {"two dots match on all before the last", "TS.0004.jpeg 1 2 3\nTS.0004 4 5 6\n", {}, 2,
         {{"/data/flight/TS.0004.JPG", 1, 2, 3, {}}}},
        {"folder names pick between equal file names",
         "D:\\survey\\north\\TS_0001.JPG 1 2 3\nsouth/TS_0001.jpg 4 5 6\nTS_0001 7 8 9\nother\\TS_0001 1 1 1\n", {}, 4,
         {{"/data/north/TS_0001.JPG", 1, 2, 3, {}},
          {"/data/south/TS_0001.JPG", 4, 5, 6, {}},
          {"/data/south/TS_0001.JPG", 7, 8, 9, {}},
          {"/data/south/TS_0001.JPG", 1, 1, 1, {}}}},
        {"own accuracies only when all three are above 0",
         "TS_0002 1 2 3 0.02 0.03 0.05\nTS_0002 1 2 3 0 0.03 0.05\nTS_0002 1 2 3 -1 0.03 0.05\n"
         "TS_0002 1 2 3 nan 0.03 0.05\nTS_0002 1 2 3 0.02 0.03\nTS_0002 1 2 3 inf 1 1\n",
         withSigma(), 6,
         {{"/data/north/TS_0002.JPG", 1, 2, 3, s}, {"/data/north/TS_0002.JPG", 1, 2, 3, {}},
          {"/data/north/TS_0002.JPG", 1, 2, 3, {}}, {"/data/north/TS_0002.JPG", 1, 2, 3, {}},
          {"/data/north/TS_0002.JPG", 1, 2, 3, {}}, {"/data/north/TS_0002.JPG", 1, 2, 3, {}}}},
        {"a height that is no number is 0; east or north that is none drops the line",
         "TS_0002 1 2 abc\nTS_0002 nan 2 3\nTS_0002 1 inf 3\nTS_0002 1.5.0 2 3\nname x y z\n", {}, 5,
         {{"/data/north/TS_0002.JPG", 1, 2, 0, {}}}},
        {"an empty cell keeps its column",
         "TS_0002,114.1,22.5,,0.02,0.03,0.05\nTS_0003,114.2,,50,0.02,0.03,0.05\nTS_0001;1;2;;;;\n", withSigma(), 3,
         {{"/data/north/TS_0002.JPG", 114.1, 22.5, 0, s}, {"/data/south/TS_0001.JPG", 1, 2, 0, {}}}},
        {"byte-order mark and CRLF", "\xEF\xBB\xBFTS_0002,1,2,3\r\nTS_0003,4,5,6\r\n\r\n", {}, 2,
         {{"/data/north/TS_0002.JPG", 1, 2, 3, {}}, {"/data/flight/TS_0003.tif", 4, 5, 6, {}}}},
        {"tabs, semicolons, lone CR", "TS_0002\t1\t2\t3\rTS_0003;1.5; 2.5 ;3.5\r", {}, 2,
         {{"/data/north/TS_0002.JPG", 1, 2, 3, {}}, {"/data/flight/TS_0003.tif", 1.5, 2.5, 3.5, {}}}},
        // The name keeps the blank that follows the comma, so it names no photograph.
        {"a name after a comma and a blank", "7, TS_0002, 1, 2, 3\n",
         [] {
             // The line begins with a 7 ahead of the name, so every column moves up by one.
             PosColumns c;
             c.image = 1;
             c.east = 2;
             c.north = 3;
             c.height = 4;
             return c;
         }(),
         1, {}},
        {"lines too short and unknown names are records only when long enough",
         "TS_0002 1 2\nTS_9999 1 2 3\n", {}, 1, {}},
    };

    QTemporaryDir dir;
    for (const Case& c : cases) {
        // All cases share one path, so each write replaces the text of the case before.
        const QString path = dir.filePath("pos.txt");
        ASSERT_TRUE(writeFile(path, c.text));
        const PosAlignment a = alignPosFile(path, kImages, c.columns);
        EXPECT_TRUE(a.opened) << c.what;
        EXPECT_EQ(a.records, c.records) << c.what;
        // Stops here on a mismatch, because the loop below indexes both lists by the same number.
        ASSERT_EQ(a.entries.size(), c.entries.size()) << c.what;
        for (int i = 0; i < c.entries.size(); ++i) {
            const PosAlignEntry& got = a.entries[i];
            const Expected& want = c.entries[i];
            EXPECT_EQ(got.imagePath, QString::fromLatin1(want.image)) << c.what << " #" << i;
            EXPECT_DOUBLE_EQ(got.x, want.x) << c.what << " #" << i;
            EXPECT_DOUBLE_EQ(got.y, want.y) << c.what << " #" << i;
            EXPECT_DOUBLE_EQ(got.z, want.z) << c.what << " #" << i;
            EXPECT_EQ(got.hasSigma, want.sigma.has_value()) << c.what << " #" << i;
            if (want.sigma) {
                EXPECT_DOUBLE_EQ(got.sx, (*want.sigma)[0]) << c.what;
                EXPECT_DOUBLE_EQ(got.sy, (*want.sigma)[1]) << c.what;
                EXPECT_DOUBLE_EQ(got.sz, (*want.sigma)[2]) << c.what;
            } else {
                // A rejected accuracy such as -1 or nan must not stay behind in the entry.
                EXPECT_EQ(got.sx, 0.0) << c.what;
            }
        }
    }
}

TEST(PosAlignment, SummarySaysWhatMatched)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pos.csv");
    // Three records: the first matches and has accuracies, the second matches with empty accuracy
    // cells, and the third names no photograph. That gives the 3, 2 and 1 in the text.
    ASSERT_TRUE(writeFile(path, "TS_0002,1,2,3,0.1,0.1,0.2\nTS_0003,1,2,3,,,\nTS_7777,1,2,3,1,1,1\n"));
    const PosAlignment a = alignPosFile(path, kImages, withSigma());
    EXPECT_EQ(posSummaryText(a, true), QStringLiteral("POS 记录 3 条，匹配到工程影像 2 张（按文件名对应），其中 1 张带逐条精度"));
    // The flag only drops the part about accuracies; the other counts stay.
    EXPECT_EQ(posSummaryText(a, false), QStringLiteral("POS 记录 3 条，匹配到工程影像 2 张（按文件名对应）"));
}

TEST(PosAlignment, UnreadableAndStrangeFilesGiveNothingAndNoCrash)
{
    QTemporaryDir dir;
    const PosAlignment missing = alignPosFile(dir.filePath("none.txt"), kImages, {});
    // The opened flag tells a file that cannot be read from an empty one, since both have 0
    // records.
    EXPECT_FALSE(missing.opened);
    EXPECT_EQ(missing.records, 0);
    EXPECT_EQ(posColumnCount(dir.filePath("none.txt")), 0);

    // UTF-16 with its mark, NUL bytes, a lone very long line, an empty file.
    const QString utf16 = dir.filePath("utf16.txt");
    QByteArray wide("\xFF\xFE", 2);
    // Each ASCII character followed by a NUL byte is little-endian UTF-16. The file opens, but
    // none of its names match.
    for (char ch : QByteArray("TS_0002 1 2 3\n"))
        wide.append(ch).append('\0');
    ASSERT_TRUE(writeFile(utf16, wide));
    const PosAlignment a = alignPosFile(utf16, kImages, {});
    EXPECT_TRUE(a.opened);
    EXPECT_TRUE(a.entries.isEmpty());

    const QString binary = dir.filePath("binary.pos");
    // The NUL bytes and the 200000 letters form a single line, and the next one starts with bytes
    // that are not valid UTF-8.
    ASSERT_TRUE(writeFile(binary, QByteArray(5000, '\0') + QByteArray(200000, 'x') + "\n\xFF\xFE\x01 2 3 4\n"));
    EXPECT_TRUE(alignPosFile(binary, kImages, {}).entries.isEmpty());

    const QString empty = dir.filePath("empty.txt");
    ASSERT_TRUE(writeFile(empty, ""));
    const PosAlignment none = alignPosFile(empty, kImages, {});
    EXPECT_TRUE(none.opened);
    EXPECT_EQ(none.records, 0);
}

TEST(PosAlignment, ColumnCountComesFromTheFirstEightLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("pos.txt");
    ASSERT_TRUE(writeFile(path, "# name e n h\nTS_1 1 2 3\n\n\n\n\n\nTS_2,1,2,3,4,5\nTS_3 1 2 3 4 5 6 7 8 9\n"));
    EXPECT_EQ(posColumnCount(path), 6);
}

TEST(PosStore, HoldsEntriesAndDefaultsAndIsWrittenWholeOrNotAtAll)
{
    QList<PosAlignEntry> entries(2);
    entries[0].imagePath = "/data/north/TS_0002.JPG";
    entries[0].x = 114.05;
    entries[0].y = 22.55;
    entries[0].z = 101.5;
    // Copied before the accuracies are set, so the two entries differ in nothing else.
    entries[1] = entries[0];
    entries[1].hasSigma = true;
    entries[1].sx = 0.02;
    entries[1].sy = 0.03;
    entries[1].sz = 0.05;
    const double sigma[3] = {0.03, 0.03, 0.05};
    const QJsonObject store = posStoreObject(entries, 4547, sigma, "/data/pos.txt");
    EXPECT_EQ(store.value("epsg").toInt(), 4547);
    EXPECT_EQ(store.value("sigma").toArray(), (QJsonArray{0.03, 0.03, 0.05}));
    EXPECT_EQ(store.value("source_file").toString(), "/data/pos.txt");
    const QJsonArray list = store.value("entries").toArray();
    ASSERT_EQ(list.size(), 2);
    // An entry without its own accuracies leaves the keys out and does not store zeros.
    // QJsonObject returns its keys sorted, which fixes the order compared here.
    EXPECT_EQ(list[0].toObject().keys(), (QStringList{"image", "x", "y", "z"}));
    EXPECT_EQ(list[1].toObject().value("sz").toDouble(), 0.05);

    QTemporaryDir dir;
    // The .kvcache folder does not exist yet, so writing the store has to create it.
    const QString path = dir.filePath(".kvcache/pos.json");
    ASSERT_TRUE(writePosStore(path, store));
    EXPECT_EQ(QJsonDocument::fromJson(readFile(path)).object(), store);

    const QByteArray before = readFile(path);
    // 500 entries need far more room than the two already stored, and the limit is exactly the
    // size of that older file, so the write has to break off part of the way.
    QList<PosAlignEntry> many(500, entries[1]);
    // Starts as true so that the false checked below can only come from the call.
    bool written = true;
    {
        dialog_testing::FileSizeLimit limit(static_cast<rlim_t>(before.size()));
        written = writePosStore(path, posStoreObject(many, 4326, sigma, "/data/other.txt"));
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(path), before);
    // The failed attempt must not leave a partial file beside the store, not even a hidden one.
    EXPECT_EQ(QDir(dir.filePath(".kvcache")).entryList(QDir::Files | QDir::Hidden), QStringList{"pos.json"});
}
