/*
 * Checks the button row that addOkCancelRow puts into a dialog: its wording and who closes the
 * dialog. Without a callback, OK accepts and Cancel rejects; with one, OK just runs it and leaves
 * closing to the caller, while Cancel still rejects. The dialogs are never shown, as click() runs
 * the connected slots directly.
 */
#include "ui/dialog_buttons.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>

namespace {

TEST(OkCancelRow, ReadsInTheStudiosWordsAndClosesTheDialogAsPressed)
{
    for (const bool pressOk : {true, false}) {
        QDialog dialog;
        QDialogButtonBox* row = addOkCancelRow(&dialog, QStringLiteral("确认对齐"));
        ASSERT_EQ(dialog.findChild<QDialogButtonBox*>(QStringLiteral("dialogButtons")), row);
        EXPECT_EQ(row->button(QDialogButtonBox::Ok)->text(), QStringLiteral("确认对齐"));
        EXPECT_EQ(row->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

        // -1 is neither Accepted nor Rejected, so a finished signal that never came fails the
        // check.
        int result = -1;
        QObject::connect(&dialog, &QDialog::finished, [&](int r) { result = r; });
        row->button(pressOk ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(result, pressOk ? QDialog::Accepted : QDialog::Rejected) << pressOk;
    }
}

TEST(OkCancelRow, ADialogThatChecksFirstDecidesItself)
{
    QDialog dialog;
    int checks = 0;
    // The callback does not call accept(), which stands for a check that refuses the input.
    QDialogButtonBox* row = addOkCancelRow(&dialog, QStringLiteral("创建"), [&] { ++checks; });
    int finished = 0;
    QObject::connect(&dialog, &QDialog::finished, [&] { ++finished; });

    row->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(finished, 0);  // the check said no: the dialog stays
    row->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

} // namespace
