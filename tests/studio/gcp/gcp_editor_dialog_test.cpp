// The control-point editor as a user meets it: editing the table, importing a surveyor's text,
// marking points on photographs, the coordinate system, and closing it while it still reads
// the photographs' positions.
#include "gcp/gcp_editor_dialog.h"
#include "gcp/gcp_mark_view.h"
#include "scene/crs_database.h"
#include "scene/gcp_set.h"
#include "support/scripted_prompts.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Gives a test its photographs and its point set. The set is handed to the dialog by address, so a
// Project has to be declared before the dialog and outlive it. Within the struct, dir comes first:
// it must exist when the constructor writes the photographs, and it is destroyed after the other
// members.
struct Project {
    QTemporaryDir dir;
    QStringList photos;
    GcpSet set;

    // Writes real JPEG files of 400 x 300 pixels, so the mark view has something to load. Images
    // saved this way carry no GPS position, and the photographs must still be listed as places to
    // mark.
    explicit Project(int photoCount = 3)
    {
        for (int i = 1; i <= photoCount; ++i) {
            // Pads the number to four digits with zeros, so photograph 1 becomes TS_0001.JPG.
            const QString p = dir.filePath(QStringLiteral("TS_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
            QImage img(400, 300, QImage::Format_RGB32);
            img.fill(QColor(80, 120, 60));
            EXPECT_TRUE(img.save(p, "JPG"));
            photos << p;
        }
    }
    // Only names a path under the temporary directory and does not create it. The closing test
    // looks here for the file a completed load would leave.
    QString cache() const { return dir.filePath("cache"); }
    void addPoint(const QString& id, double e, double n, double h)
    {
        GcpPoint p;
        p.id = id;
        p.east = e;
        p.north = n;
        p.alt = h;
        set.points.append(p);
    }
};

// Finds the table by its object name on each call, so the tests depend on that name staying
// "pointTable".
QTreeWidget* table(GcpEditorDialog& d)
{
    return d.findChild<QTreeWidget*>("pointTable");
}

// Returns -1 when no row is current, because the null item is not found among the top-level items.
int currentRow(GcpEditorDialog& d)
{
    return table(d)->indexOfTopLevelItem(table(d)->currentItem());
}

// ASSERT_TRUE needs a function that returns void, which is why this helper reports nothing back.
// Each dialog test calls it first, so the tests can run alone or in another order.
void openDatabase()
{
    ASSERT_TRUE(CrsDatabase::instance().open(testing_support::projDbPath()));
}

} // namespace

TEST(GcpEditorDialog, TableEditsTakeNumbersAndKeepTheRow)
{
    openDatabase();
    Project p;
    p.addPoint("A", 1, 2, 3);
    p.addPoint("B", 4, 5, 6);
    p.addPoint("C", 7, 8, 9);
    GcpEditorDialog d(nullptr, &p.set, p.photos, 32650, QString(), p.cache());
    EXPECT_EQ(d.findChild<QLabel*>("crsLabel")->text(), QStringLiteral("EPSG:32650  WGS 84 / UTM zone 50N"));
    ASSERT_EQ(table(d)->topLevelItemCount(), 3);
    EXPECT_EQ(currentRow(d), 0);

    QTreeWidgetItem* b = table(d)->topLevelItem(1);
    table(d)->setCurrentItem(b);
    // Setting the text raises the same change signal as typing in the cell. Text that is not a
    // number becomes 0, in the set and in the cell. The row is fetched again below instead of read
    // through b, so the check also holds if the table rebuilds its items.
    b->setText(1, "abc");
    QTRY_COMPARE(table(d)->topLevelItem(1)->text(1), QStringLiteral("0.000"));
    EXPECT_EQ(p.set.points[1].east, 0);
    EXPECT_EQ(currentRow(d), 1);

    // Names are trimmed before they are stored: "  C2 " arrives in the set as "C2".
    table(d)->topLevelItem(2)->setText(0, "  C2 ");
    EXPECT_EQ(p.set.points[2].id, "C2");
    // Column 5 shows how many marks a point has. Writing 99 into it must not reach the
    // observations, which only the mark view changes.
    table(d)->topLevelItem(0)->setText(5, "99");
    EXPECT_TRUE(p.set.points[0].observations.isEmpty());

    // Deleting the last of three selects the new last row; the only point leaves none.
    table(d)->setCurrentItem(table(d)->topLevelItem(2));
    QTest::mouseClick(d.findChild<QPushButton*>("removeButton"), Qt::LeftButton);
    EXPECT_EQ(p.set.points.size(), 2);
    EXPECT_EQ(currentRow(d), 1);
    QTest::mouseClick(d.findChild<QPushButton*>("removeButton"), Qt::LeftButton);
    QTest::mouseClick(d.findChild<QPushButton*>("removeButton"), Qt::LeftButton);
    EXPECT_TRUE(p.set.points.isEmpty());
    EXPECT_EQ(table(d)->currentItem(), nullptr);
    QTest::mouseClick(d.findChild<QPushButton*>("removeButton"), Qt::LeftButton);   // nothing to remove
}

TEST(GcpEditorDialog, AddImportAndSwap)
{
    openDatabase();
    Project p;
    // Answers the dialog's questions from queues and records what was asked. An answer must be
    // queued before the click that needs it, since the question is put during the click; an empty
    // queue counts as cancelling.
    ScriptedPrompts prompts;
    GcpEditorDialog d(nullptr, &p.set, p.photos, 4547, QString(), p.cache());

    prompts.texts.enqueue("GCP-A");
    QTest::mouseClick(d.findChild<QPushButton*>("addButton"), Qt::LeftButton);
    ASSERT_EQ(p.set.points.size(), 1);
    EXPECT_EQ(prompts.asked.last().text, QStringLiteral("点名：|GCP1"));
    EXPECT_EQ(currentRow(d), 0);
    QTest::mouseClick(d.findChild<QPushButton*>("addButton"), Qt::LeftButton);   // cancelled
    EXPECT_EQ(p.set.points.size(), 1);

    const QString text = p.dir.filePath("points.csv");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The second column is a six-digit code, so east is the third column and north the fourth. The
    // last line has x for its east and is dropped, which makes the import report 2 points out of 3
    // lines.
    f.write("P1,100203,510000.0,2494000.0,12.5\nP2,100204,510100.0,2494100.0,13.5\n控制点三,100205,x,2494200,14\n");
    f.close();
    prompts.paths.enqueue({text});
    QString preview;
    // The click on the import button does not return while the column dialog is open. The timer is
    // therefore set beforehand and fires inside that dialog's own event loop, where it notes the
    // title and accepts.
    QTimer::singleShot(0, [&preview] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        preview = dlg->windowTitle();
        dlg->accept();
    });
    QTest::mouseClick(d.findChild<QPushButton*>("importButton"), Qt::LeftButton);
    EXPECT_EQ(preview, QStringLiteral("导入控制点 — 列映射"));
    EXPECT_EQ(d.findChild<QLabel*>("hintLabel")->text(), QStringLiteral("导入 2 个控制点"));
    // The point added by hand keeps index 0, so P1 from the file is at index 1.
    ASSERT_EQ(p.set.points.size(), 3);
    EXPECT_EQ(p.set.points[1].east, 510000.0) << "CASS code column recognised";
    EXPECT_EQ(p.set.points[1].north, 2494000.0);

    // A file that cannot be opened is said so.
    prompts.paths.enqueue({p.dir.filePath("gone.txt")});
    // A modal dialog opens for the missing file as well, and the timer has to accept it or the
    // click would never return.
    QTimer::singleShot(0, [] { qobject_cast<QDialog*>(QApplication::activeModalWidget())->accept(); });
    QTest::mouseClick(d.findChild<QPushButton*>("importButton"), Qt::LeftButton);
    EXPECT_EQ(prompts.count("warning"), 1);
    EXPECT_EQ(prompts.lastText(), QStringLiteral("无法打开文件。"));

    d.swapEastNorth();
    EXPECT_EQ(p.set.points[1].east, 2494000.0);
    EXPECT_EQ(d.findChild<QLabel*>("hintLabel")->text(), QStringLiteral("已交换全部控制点的东/北坐标"));

    // The same code again, or a cancelled selector, changes nothing.
    prompts.crsCodes.enqueue(4547);
    // The first click takes the queued 4547, which is already in use; the second finds the queue
    // empty and so is cancelled.
    QTest::mouseClick(d.findChild<QPushButton*>("crsButton"), Qt::LeftButton);
    QTest::mouseClick(d.findChild<QPushButton*>("crsButton"), Qt::LeftButton);
    EXPECT_EQ(d.epsg(), 4547);
    prompts.crsCodes.enqueue(4326);
    QTest::mouseClick(d.findChild<QPushButton*>("crsButton"), Qt::LeftButton);
    EXPECT_EQ(d.epsg(), 4326);
    EXPECT_TRUE(d.findChild<QLabel*>("crsLabel")->text().startsWith("EPSG:4326  "));
    // Changing the system changes only how numbers are shown. The swapped east stays 2494000 and
    // is not converted to degrees.
    EXPECT_EQ(table(d)->topLevelItem(1)->text(1), QStringLiteral("2494000.00000000")) << "eight decimals for degrees";
}

// The hint line names points and photographs: a name with markup is shown as it is written.
TEST(GcpEditorDialog, TheHintLineShowsNamesAsText)
{
    openDatabase();
    for (const QString& id : {QStringLiteral("<b>x</b>"), QStringLiteral("<img src=\"/tmp/a.png\" width=400 height=200>")}) {
        Project p;
        p.addPoint(id, 114.05, 22.55, 10);
        GcpEditorDialog d(nullptr, &p.set, p.photos, 4326, QString(), p.cache());
        d.resize(1380, 860);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QTRY_VERIFY_WITH_TIMEOUT(d.positionsLoaded(), 10000);
        auto* list = d.findChild<QListWidget*>("candidateList");
        ASSERT_GT(list->count(), 0);
        list->setCurrentRow(list->count() - 1);
        const QLabel* hint = d.findChild<QLabel*>("hintLabel");
        // A QLabel starts as Qt::AutoText, which would take a text beginning with a tag for rich
        // text, so the plain format has to be set explicitly.
        EXPECT_EQ(hint->textFormat(), Qt::PlainText);
        EXPECT_TRUE(hint->text().startsWith(id + QStringLiteral(" @ "))) << hint->text().toStdString();
    }
}

TEST(GcpEditorDialog, MarkingAPointMovesItsMarkAndLeadsTheList)
{
    openDatabase();
    Project p;
    p.addPoint("A", 114.05, 22.55, 10);
    GcpEditorDialog d(nullptr, &p.set, p.photos, 4326, QString(), p.cache());
    d.resize(1380, 860);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // The positions arrive from a background load and refresh the list, so selecting a row earlier
    // could be undone by that refresh.
    QTRY_VERIFY_WITH_TIMEOUT(d.positionsLoaded(), 10000);

    auto* list = d.findChild<QListWidget*>("candidateList");
    ASSERT_EQ(list->count(), 3);
    // Starts from the last row so that the move to the top after marking can be seen. The path is
    // kept because row numbers no longer identify the photograph afterwards.
    list->setCurrentRow(2);
    const QString photo = d.currentCandidatePath();
    auto* view = d.findChild<GcpMarkView*>("markView");
    ASSERT_TRUE(view->hasImage());

    QSignalSpy placed(view, &GcpMarkView::markPlaced);
    // Mouse events of a scroll area are handled through its viewport, so the clicks go there and
    // not to the view itself.
    const QPoint c = view->viewport()->rect().center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, c);
    ASSERT_EQ(placed.count(), 1);
    ASSERT_EQ(p.set.points[0].observations.size(), 1);
    EXPECT_EQ(table(d)->topLevelItem(0)->text(5), "1");
    EXPECT_EQ(d.currentCandidatePath(), photo) << "the marked photograph stays selected";
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toString(), photo);
    EXPECT_TRUE(list->item(0)->text().startsWith(QStringLiteral("● ")));

    // This click lies 20 pixels right of the first, so the moved mark must have a larger u than
    // the one first signalled.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, c + QPoint(20, 10));
    ASSERT_EQ(p.set.points[0].observations.size(), 1) << "a second mark moves the first";
    EXPECT_GT(p.set.points[0].observations[0].u, placed.first().first().toPointF().x());

    // A right click on a photograph without a mark changes nothing; on the marked one it clears.
    list->setCurrentRow(1);
    // The marked photograph has moved to row 0, so row 1 is one without a mark.
    QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, c);
    EXPECT_EQ(p.set.points[0].observations.size(), 1);
    d.selectCandidateByPath(photo);
    QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, c);
    EXPECT_TRUE(p.set.points[0].observations.isEmpty());
    EXPECT_EQ(table(d)->topLevelItem(0)->text(5), "0");
}

TEST(GcpEditorDialog, ClosingWhileReadingPositionsEndsPromptly)
{
    openDatabase();
    Project p(1);
    // Thousands of photographs to read (they do not exist, so each read fails fast, but the
    // loop must stop at the flag, not run through).
    QStringList many;
    for (int i = 0; i < 20000; ++i)
        many << p.dir.filePath(QStringLiteral("missing/TS_%1.JPG").arg(i));
    {
        GcpEditorDialog d(nullptr, &p.set, many, 4326, QString(), p.cache());
        // The inner scope destroys the dialog before the cache is checked. No events are processed
        // between construction and this line, so the load cannot have been reported as finished.
        EXPECT_FALSE(d.positionsLoaded());
    }
    EXPECT_FALSE(QFile::exists(p.cache() + "/image_gps.json")) << "a cancelled load writes no cache";
}

// Closing with new marks or edits asks first; Esc, the window's close button and "取消" alike.
TEST(GcpEditorDialog, ClosingWithUnsavedChangesAsksToSaveThem)
{
    openDatabase();
    Project p;
    p.addPoint("A", 114.05, 22.55, 10);
    ScriptedPrompts prompts;
    GcpEditorDialog d(nullptr, &p.set, p.photos, 4326, QString(), p.cache());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));

    // Nothing changed: closes without a question.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(prompts.count("saveDiscardCancel"), 0);

    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    auto* list = d.findChild<QListWidget*>("candidateList");
    list->setCurrentRow(0);
    auto* view = d.findChild<GcpMarkView*>("markView");
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->viewport()->rect().center());
    ASSERT_EQ(p.set.points[0].observations.size(), 1);
    EXPECT_TRUE(d.hasUnsavedChanges());

    // Three answers are tried on one dialog, which is shown again after each close: Cancel keeps
    // it open with its mark, Save ends as accepted, Discard as rejected.
    prompts.buttons.enqueue(QMessageBox::Cancel);
    QTest::keyClick(&d, Qt::Key_Escape);
    ASSERT_EQ(prompts.count("saveDiscardCancel"), 1);
    EXPECT_EQ(prompts.asked.last().text, QStringLiteral("保存对控制点的修改吗？"));
    EXPECT_TRUE(d.isVisible()) << "取消 keeps the editor open";
    EXPECT_EQ(p.set.points[0].observations.size(), 1);

    prompts.buttons.enqueue(QMessageBox::Save);
    d.close();  // the window's ✕
    EXPECT_EQ(prompts.count("saveDiscardCancel"), 2);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted) << "保存 saves as the 保存 button does";

    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    prompts.buttons.enqueue(QMessageBox::Discard);
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

// Enter while a cell is edited commits that cell; the dialog stays open, also for an Enter that
// follows in the table.
TEST(GcpEditorDialog, EnterInAnEditedCellCommitsTheCellOnly)
{
    openDatabase();
    Project p;
    p.addPoint("A", 500000, 2494000, 10);
    ScriptedPrompts prompts;
    GcpEditorDialog d(nullptr, &p.set, p.photos, 32650, QString(), p.cache());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // The positions arrive from the pool and refresh the rows: edit once they are in.
    QTRY_VERIFY_WITH_TIMEOUT(d.positionsLoaded(), 10000);
    QTreeWidgetItem* row = table(d)->topLevelItem(0);
    table(d)->setCurrentItem(row, 3);
    table(d)->editItem(row, 3);
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (editor = table(d)->viewport()->findChild<QLineEdit*>()) != nullptr; }));
    // Selects the old height so that the typed digits replace it instead of being added to it.
    editor->selectAll();
    QTest::keyClicks(editor, "42.5");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.set.points[0].alt == 42.5; })) << p.set.points[0].alt;
    // Gives queued events time to run, so a dialog that closes slightly after the key press is
    // caught too.
    QTest::qWait(50);
    EXPECT_TRUE(d.isVisible());
    // The edit is over and the table has the focus again: Enter there, as a user confirming the
    // cell once more, still does not save and close the dialog.
    table(d)->setFocus();
    QTest::keyClick(table(d), Qt::Key_Return);
    QTest::qWait(50);
    EXPECT_TRUE(d.isVisible());
    // The result is 0 until accept() is called, but 0 is also the value of Rejected; the
    // visibility check above is what rules out a rejected close.
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(prompts.count("saveDiscardCancel"), 0);
}
