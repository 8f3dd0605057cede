#include "ui/crs_selector_dialog.h"

#include "scene/crs_database.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

class CrsSelector : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(CrsDatabase::instance().open(testing_support::projDbPath())); }
};

QLineEdit* edit(QWidget* d) { return d->findChild<QLineEdit*>(); }
QTreeWidget* tree(QWidget* d) { return d->findChild<QTreeWidget*>(); }
QLabel* status(QWidget* d) { return d->findChild<QLabel*>(); }
QPushButton* button(QWidget* d, QDialogButtonBox::StandardButton which)
{
    return d->findChild<QDialogButtonBox*>()->button(which);
}

// Runs selectCrs; once its dialog is up, hands it to act, which must close it.
int runPicker(int initialCode, const std::function<void(QDialog*)>& act)
{
    bool acted = false;
    std::function<void()> poll;
    poll = [&] {
        auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dlg) {
            QTimer::singleShot(10, poll);
            return;
        }
        acted = true;
        act(dlg);
    };
    QTimer::singleShot(0, poll);
    const int code = CrsSelectorDialog::selectCrs(nullptr, initialCode);
    EXPECT_TRUE(acted);
    return code;
}

} // namespace

TEST_F(CrsSelector, ListFollowsTypingAfterThePause)
{
    CrsSelectorDialog dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("选择坐标系"));
    EXPECT_TRUE(status(&dlg)->text().isEmpty()); // the database is there

    // A second keystroke within the pause starts it again. On a loaded machine the first wait
    // may overrun the pause; the timing is then not checked, only the result.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    edit(&dlg)->setText("utm zone");
    QTest::qWait(100);
    const bool firstStillPending = sinceFirst.elapsed() < 240 && tree(&dlg)->topLevelItemCount() == 0;
    QElapsedTimer sinceLast;
    sinceLast.start();
    edit(&dlg)->setText("utm zone 50n");
    QTRY_VERIFY_WITH_TIMEOUT(tree(&dlg)->topLevelItemCount() > 0, 2000);
    if (firstStillPending)
        EXPECT_GE(sinceLast.elapsed(), CrsSelectorDialog::kSearchDelayMs) << "searched before the pause ended";
    // The list may still hold the first search's rows for a moment; wait for the last one.
    QTRY_VERIFY_WITH_TIMEOUT(tree(&dlg)->topLevelItem(0)->text(1).contains("50N", Qt::CaseInsensitive), 2000);

    QTreeWidget* t = tree(&dlg);
    EXPECT_EQ(status(&dlg)->text(), QStringLiteral("共 %1 条结果").arg(t->topLevelItemCount()));
    EXPECT_EQ(t->currentItem(), t->topLevelItem(0));
    bool has32650 = false;
    for (int i = 0; i < t->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = t->topLevelItem(i);
        EXPECT_TRUE(item->text(1).contains("UTM zone 50N", Qt::CaseInsensitive));
        const bool geographic = CrsDatabase::instance().isGeographicEpsg(item->text(0).toInt());
        EXPECT_EQ(item->text(2), geographic ? QStringLiteral("地理（经纬度）") : QStringLiteral("投影（米）"));
        has32650 = has32650 || item->text(0) == "32650";
    }
    EXPECT_TRUE(has32650);
}

TEST_F(CrsSelector, AtMostSixtyRowsAndGeographicKindShown)
{
    CrsSelectorDialog dlg;
    edit(&dlg)->setText("  WGS 84  ");
    dlg.runSearch();
    EXPECT_EQ(tree(&dlg)->topLevelItemCount(), 60);
    EXPECT_EQ(status(&dlg)->text(), QStringLiteral("共 60 条结果"));

    edit(&dlg)->setText("4326");
    dlg.runSearch();
    QTreeWidget* t = tree(&dlg);
    ASSERT_GT(t->topLevelItemCount(), 0);
    const auto found = t->findItems("4326", Qt::MatchExactly, 0);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first()->text(2), QStringLiteral("地理（经纬度）"));

    // Clearing the text clears the list and leaves the last count standing.
    const QString lastCount = status(&dlg)->text();
    edit(&dlg)->setText("   ");
    dlg.runSearch();
    EXPECT_EQ(t->topLevelItemCount(), 0);
    EXPECT_EQ(status(&dlg)->text(), lastCount);
}

TEST_F(CrsSelector, TypedCodeWithoutARow)
{
    struct Case {
        const char* text;
        bool accepted;
        int code;
    } cases[] = {
        {"abc", false, 0},
        {"0", false, 0},
        {"-5", false, 0},
        {"", false, 0},
        {"4547.5", false, 0},
        {" 32650 ", true, 32650},
        {"999999", true, 999999}, // a code the database does not know is taken too
    };
    for (const Case& c : cases) {
        CrsSelectorDialog dlg;
        dlg.show();
        edit(&dlg)->setText(c.text); // no pause has passed: the list is still empty
        ASSERT_EQ(tree(&dlg)->topLevelItemCount(), 0);
        button(&dlg, QDialogButtonBox::Ok)->click();
        EXPECT_EQ(dlg.isVisible(), !c.accepted) << c.text;
        EXPECT_EQ(dlg.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected) << c.text;
        EXPECT_EQ(dlg.chosenCode(), c.code) << c.text;
    }
}

TEST_F(CrsSelector, PickerReturnsTheChosenCodeOrZero)
{
    // Typed between blanks and confirmed before any search.
    EXPECT_EQ(runPicker(0,
                        [](QDialog* d) {
                            EXPECT_TRUE(edit(d)->text().isEmpty());
                            EXPECT_EQ(tree(d)->topLevelItemCount(), 0);
                            edit(d)->setText(" 32650 ");
                            button(d, QDialogButtonBox::Ok)->click();
                        }),
              32650);

    // An initial code is searched at once, and its row is current.
    EXPECT_EQ(runPicker(4547,
                        [](QDialog* d) {
                            EXPECT_EQ(edit(d)->text(), "4547");
                            ASSERT_NE(tree(d)->currentItem(), nullptr);
                            EXPECT_EQ(tree(d)->currentItem()->text(0), "4547");
                            button(d, QDialogButtonBox::Ok)->click();
                        }),
              4547);

    // A double-click picks the row under the pointer.
    EXPECT_EQ(runPicker(4326,
                        [](QDialog* d) {
                            QTreeWidget* t = tree(d);
                            const auto rows = t->findItems("4326", Qt::MatchExactly, 0);
                            ASSERT_EQ(rows.size(), 1);
                            t->setCurrentItem(rows.first());
                            emit t->itemDoubleClicked(rows.first(), 0);
                        }),
              4326);

    EXPECT_EQ(runPicker(32650, [](QDialog* d) { button(d, QDialogButtonBox::Cancel)->click(); }), 0);
    EXPECT_EQ(runPicker(32650, [](QDialog* d) { d->close(); }), 0);
}
