// The POS alignment dialog driven through its widgets: the column choices the file offers, the
// preview that follows every setting, the declared CRS with the real CRS database, and the POS
// store it writes.
#include "app/pos_align_dialog.h"

#include "scene/crs_database.h"
#include "studio/app/dialog_test_support.h"
#include "ui/crs_selector_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using dialog_testing::child;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Tests how the alignment dialog turns a text file of positions into records tied to the project's
// images. The chosen columns and skipped rows decide which records are parsed; matching by file
// name fills the preview table, the summary and the entries that writePosJson stores. Changing a
// setting must refresh all of these at once, while the declared CRS only labels the coordinates.
// Most tests share the small POS file below, and the CRS names come from a database opened once
// for the suite.
const QStringList kImages = {"/data/north/TS_0001.JPG", "/data/north/TS_0002.JPG", "/data/north/TS_0003.JPG"};

// TS_0001 is complete. TS_0002 has a height that is no number and an east accuracy of 0. TS_0009
// belongs to no image, and TS_0003 of the image list has no record, so at most two images can
// match.
const QByteArray kPos =
    "name,lon,lat,h,se,sn,sh\n"
    "TS_0001,114.05000001,22.55000002,101.25,0.02,0.02,0.04\n"
    "TS_0002,114.05100001,22.55100002,abc,0,0.02,0.04\n"
    "TS_0009,114.05200001,22.55200002,103,0.02,0.02,0.04\n";

QComboBox* combo(QWidget* d, const char* name) { return child<QComboBox>(d, name); }
QTableWidget* table(QWidget* d) { return child<QTableWidget>(d, "previewTable"); }
QString summary(QWidget* d) { return child<QLabel>(d, "summaryLabel")->text(); }

// Joins label and stored value, as in "第 1 列=0", so one comparison covers the visible number,
// which starts at 1, and the index behind it, which starts at 0.
QStringList itemTexts(QComboBox* c)
{
    QStringList texts;
    for (int i = 0; i < c->count(); ++i)
        texts << c->itemText(i) + "=" + c->itemData(i).toString();
    return texts;
}

class PosAlignDialogTest : public ::testing::Test {
protected:
    // Opened before any dialog is built, because the CRS button shows a name and not just the
    // code.
    static void SetUpTestSuite() { CrsDatabase::instance().open(testing_support::projDbPath()); }
    void SetUp() override { ASSERT_TRUE(writeFile(posPath(), kPos)); }
    QString posPath() const { return dir.filePath("flight_pos.txt"); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(PosAlignDialogTest, ColumnsOfferedAreThoseOfTheFile)
{
    PosAlignDialog dlg(nullptr, posPath(), kImages);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("POS 对齐 — flight_pos.txt"));
    EXPECT_EQ(child<QPushButton>(&dlg, "crsButton")->text(), QStringLiteral("EPSG:4326  WGS 84（经纬度）"));
    const QStringList seven = {"第 1 列=0", "第 2 列=1", "第 3 列=2", "第 4 列=3", "第 5 列=4", "第 6 列=5", "第 7 列=6"};
    EXPECT_EQ(itemTexts(combo(&dlg, "imageColumnCombo")), seven);
    // Accuracy columns are optional and start with an extra entry holding -1. Their combo index is
    // therefore one higher than the column index: entry 5 stands for column 4.
    EXPECT_EQ(itemTexts(combo(&dlg, "sigmaEastColumnCombo")), QStringList{"无=-1"} + seven);
    EXPECT_EQ(combo(&dlg, "imageColumnCombo")->currentIndex(), 0);
    EXPECT_EQ(combo(&dlg, "heightColumnCombo")->currentIndex(), 3);
    EXPECT_EQ(combo(&dlg, "sigmaHeightColumnCombo")->currentData().toInt(), -1);
    EXPECT_EQ(child<QDoubleSpinBox>(&dlg, "defaultSigmaHeightSpin")->value(), 0.05);
    EXPECT_EQ(child<QDoubleSpinBox>(&dlg, "defaultSigmaEastSpin")->suffix(), " m");

    // A narrow file moves a required default onto its last column.
    ASSERT_TRUE(writeFile(dir.filePath("narrow.txt"), "TS_0001 114.1 22.5\n"));
    PosAlignDialog narrow(nullptr, dir.filePath("narrow.txt"), kImages);
    // The default height index 3 does not exist in a file of three columns, so the choice moves to
    // index 2, labelled as column 3.
    EXPECT_EQ(combo(&narrow, "heightColumnCombo")->currentText(), QStringLiteral("第 3 列"));
    EXPECT_EQ(summary(&narrow), QStringLiteral("POS 记录 1 条，匹配到工程影像 1 张（按文件名对应）"));
}

TEST_F(PosAlignDialogTest, PreviewFollowsColumnsAndSkippedRows)
{
    PosAlignDialog dlg(nullptr, posPath(), kImages);
    // The header line has enough fields: a record that matches nothing.
    EXPECT_EQ(summary(&dlg), QStringLiteral("POS 记录 4 条，匹配到工程影像 2 张（按文件名对应）"));
    // The table lists matched records only: of the four, the header line and TS_0009 have no
    // image.
    ASSERT_EQ(table(&dlg)->rowCount(), 2);
    EXPECT_EQ(table(&dlg)->item(0, 0)->text(), "TS_0001.JPG");
    EXPECT_EQ(table(&dlg)->item(0, 1)->text(), "114.05000001");
    EXPECT_EQ(table(&dlg)->item(0, 3)->text(), "101.2500");
    // The height "abc" is taken as 0 and the record is kept.
    EXPECT_EQ(table(&dlg)->item(1, 3)->text(), "0.0000");
    EXPECT_EQ(table(&dlg)->item(0, 4)->text(), "-");
    EXPECT_FALSE(table(&dlg)->item(0, 0)->flags() & Qt::ItemIsEditable);

    // Entry 5 is column index 4, "se", because entry 0 means no column. The next two choose "sn"
    // and "sh" in the same way.
    combo(&dlg, "sigmaEastColumnCombo")->setCurrentIndex(5);
    combo(&dlg, "sigmaNorthColumnCombo")->setCurrentIndex(6);
    EXPECT_EQ(summary(&dlg), QStringLiteral("POS 记录 4 条，匹配到工程影像 2 张（按文件名对应）")); // two of three set
    combo(&dlg, "sigmaHeightColumnCombo")->setCurrentIndex(7);
    EXPECT_EQ(summary(&dlg), QStringLiteral("POS 记录 4 条，匹配到工程影像 2 张（按文件名对应），其中 1 张带逐条精度"));
    EXPECT_EQ(table(&dlg)->item(0, 6)->text(), "0.040");
    EXPECT_EQ(table(&dlg)->item(1, 4)->text(), "-"); // its east accuracy is 0

    auto* skip = child<QSpinBox>(&dlg, "skipRowsSpin");
    // Typed over the selected text as a user would do, so the refresh is tested through the
    // widget's own input.
    skip->selectAll();
    QTest::keyClicks(skip, "2");
    EXPECT_EQ(skip->value(), 2);
    // Two skipped rows are the header and TS_0001. TS_0002 and TS_0009 remain: two records, one
    // match, and no accuracy because the east value of TS_0002 is 0.
    EXPECT_EQ(summary(&dlg), QStringLiteral("POS 记录 2 条，匹配到工程影像 1 张（按文件名对应），其中 0 张带逐条精度"));
    ASSERT_EQ(table(&dlg)->rowCount(), 1);
    EXPECT_EQ(dlg.entries.size(), 1);

    // Names in the east column: nothing is a number, nothing matches.
    combo(&dlg, "eastColumnCombo")->setCurrentIndex(0);
    // A record whose east value is no number gives no entry at all, unlike a bad height, which is
    // replaced by 0.
    EXPECT_EQ(table(&dlg)->rowCount(), 0);
    EXPECT_TRUE(dlg.entries.isEmpty());
}

TEST_F(PosAlignDialogTest, DeclaredCrsComesFromTheSelector)
{
    PosAlignDialog dlg(nullptr, posPath(), kImages);
    auto* button = child<QPushButton>(&dlg, "crsButton");
    const int rowsBefore = table(&dlg)->rowCount();

    auto acted = dialog_testing::whenModal<CrsSelectorDialog>([](CrsSelectorDialog* picker) {
        auto* search = picker->findChild<QLineEdit*>();
        // The picker opens with the code currently declared in its search field.
        EXPECT_EQ(search->text(), "4326");
        search->setText("4547");
        picker->runSearch();
        picker->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(*acted);
    EXPECT_EQ(dlg.epsg, 4547);
    EXPECT_EQ(button->text(), QStringLiteral("EPSG:4547  ") + CrsDatabase::instance().lookupEpsg(4547).name);
    EXPECT_TRUE(button->text().contains("CGCS2000"));
    // Another CRS must not filter or drop records: the preview keeps its rows.
    EXPECT_EQ(table(&dlg)->rowCount(), rowsBefore);

    acted = dialog_testing::whenModal<CrsSelectorDialog>([](CrsSelectorDialog* picker) { picker->reject(); });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(*acted);
    EXPECT_EQ(dlg.epsg, 4547);

    // A code the database does not know is still declared.
    acted = dialog_testing::whenModal<CrsSelectorDialog>([](CrsSelectorDialog* picker) {
        picker->findChild<QLineEdit*>()->setText("999999");
        // With the result list emptied there is nothing to select, so accepting has to fall back
        // on the typed code.
        picker->findChild<QTreeWidget*>()->clear();
        picker->acceptSelection();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(*acted);
    EXPECT_EQ(dlg.epsg, 999999);
    // Without a name from the database the button shows the code alone.
    EXPECT_EQ(button->text(), "EPSG:999999");
}

TEST_F(PosAlignDialogTest, WritesTheStoreFromThePreviewAndTheDefaults)
{
    PosAlignDialog dlg(nullptr, posPath(), kImages);
    combo(&dlg, "sigmaEastColumnCombo")->setCurrentIndex(5);
    combo(&dlg, "sigmaNorthColumnCombo")->setCurrentIndex(6);
    combo(&dlg, "sigmaHeightColumnCombo")->setCurrentIndex(7);
    auto* north = child<QDoubleSpinBox>(&dlg, "defaultSigmaNorthSpin");
    north->selectAll();
    QTest::keyClicks(north, "0.25");
    EXPECT_EQ(north->value(), 0.25);
    child<QDoubleSpinBox>(&dlg, "defaultSigmaHeightSpin")->setValue(80); // clamped to 50
    EXPECT_EQ(summary(&dlg), QStringLiteral("POS 记录 4 条，匹配到工程影像 2 张（按文件名对应），其中 1 张带逐条精度"));

    const QString path = dir.filePath("work/.kvcache/pos.json");
    // The folders work/.kvcache do not exist yet; writing the store has to create them.
    ASSERT_TRUE(dlg.writePosJson(path));
    const QJsonObject store = QJsonDocument::fromJson(readFile(path)).object();
    EXPECT_EQ(store.value("epsg").toInt(), 4326);
    // Default accuracies in the order east, north, height: 0.03 untouched, 0.25 as typed, and 50
    // as the clamped value of 80.
    EXPECT_EQ(store.value("sigma").toArray(), (QJsonArray{0.03, 0.25, 50.0}));
    EXPECT_EQ(store.value("source_file").toString(), posPath());
    const QJsonArray entries = store.value("entries").toArray();
    ASSERT_EQ(entries.size(), 2);
    const QJsonObject first = entries[0].toObject();
    EXPECT_EQ(first.value("image").toString(), "/data/north/TS_0001.JPG");
    EXPECT_DOUBLE_EQ(first.value("x").toDouble(), 114.05000001);
    EXPECT_DOUBLE_EQ(first.value("z").toDouble(), 101.25);
    EXPECT_DOUBLE_EQ(first.value("sz").toDouble(), 0.04);
    const QJsonObject second = entries[1].toObject();
    EXPECT_EQ(second.value("z").toDouble(-1), 0.0);
    // A record without usable accuracy has no such key, rather than one holding 0.
    EXPECT_FALSE(second.contains("sx"));

    auto* ok = child<QDialogButtonBox>(&dlg, "dialogButtons")->button(QDialogButtonBox::Ok);
    EXPECT_EQ(ok->text(), QStringLiteral("确认对齐"));
    dlg.show();
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(PosAlignDialogTest, AnUnreadableFileOffersNoColumnsAndWritesAnEmptyStore)
{
    PosAlignDialog dlg(nullptr, dir.filePath("gone.txt"), kImages);
    // The column count comes from the file, so the required choices are empty and the optional
    // ones keep only their "none" entry.
    EXPECT_EQ(combo(&dlg, "imageColumnCombo")->count(), 0);
    EXPECT_EQ(itemTexts(combo(&dlg, "sigmaNorthColumnCombo")), QStringList{"无=-1"});
    EXPECT_TRUE(summary(&dlg).isEmpty());
    EXPECT_EQ(table(&dlg)->rowCount(), 0);
    const QString path = dir.filePath("pos.json");
    ASSERT_TRUE(dlg.writePosJson(path));
    const QJsonObject store = QJsonDocument::fromJson(readFile(path)).object();
    // The key must exist as an array even without records; toArray() alone would also return an
    // empty array for a missing key.
    EXPECT_TRUE(store.value("entries").isArray());
    EXPECT_TRUE(store.value("entries").toArray().isEmpty());
}
