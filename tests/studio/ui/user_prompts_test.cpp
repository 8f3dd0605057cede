// The real boxes behind the prompt seam: whatever a text carries (project names, paths, values
// read from files), it is shown as plain text, never read as markup; the warning form carries
// the warning icon and answers with the button pressed.
#include "ui/user_prompts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

// A copy of what the box showed, since the box may be gone once the prompt returns. The defaults
// differ from the values the tests expect, so an unseen box can't pass.
struct Seen {
    bool shown = false;
    Qt::TextFormat format = Qt::AutoText;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Runs `ask` while a timer looks at the box it opens, notes what it shows and presses `press`
// (or the box's only button).
Seen watchBox(const std::function<void()>& ask, QMessageBox::StandardButton press = QMessageBox::NoButton)
{
    Seen seen;
    QTimer poll;
    poll.setInterval(20);
    // The prompt blocks in its own event loop until it is answered, so the box can be inspected
    // only from a timer running inside that loop. Ticks before the box is up find no modal message
    // box and return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped before the click, so a later tick can't press a button a second time.
        poll.stop();
        // This inner label is what the user actually reads. The box's own properties are used when
        // the label can't be found.
        const QLabel* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        seen.shown = true;
        seen.format = label ? label->textFormat() : box->textFormat();
        seen.text = label ? label->text() : box->text();
        seen.icon = box->icon();
        // value(0) gives null for a box without buttons, and button() gives null when the wanted
        // one is absent. The box is then rejected, so the prompt still returns and the test does
        // not hang.
        QAbstractButton* b = press != QMessageBox::NoButton ? box->button(press) : box->buttons().value(0);
        if (b)
            b->click();
        else
            box->reject();
    });
    // Must come before ask(), which does not return until the box is closed.
    poll.start();
    ask();
    return seen;
}

TEST(UserPromptsBoxes, HostileNamesAreShownAsPlainText)
{
    // The picture really exists on disk, so the img name would show an image if it were read as
    // markup.
    QTemporaryDir dir;
    const QString picture = dir.filePath("big.png");
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    const QStringList names = {
        QStringLiteral("<img src=\"%1\" width=400 height=200>").arg(picture),
        QStringLiteral("<b>x</b>"),
        QStringLiteral("<a href=\"file:///etc/passwd\">工程</a>"),
        QStringLiteral("A &amp; B<br>C"),
        QStringLiteral("<table><tr><td>t</td></tr></table>"),
    };
    UserPrompts real;
    for (const QString& name : names) {
        // The name sits inside a longer sentence, as it would in a real message, so markup in the
        // middle of a text is covered too.
        const QString text = QStringLiteral("「%1」正在重建，关闭将停止任务。确定关闭吗？").arg(name);
        // The lambdas hold text by reference and are run within this pass of the loop, while it is
        // still alive.
        const QList<std::pair<QString, std::function<void()>>> kinds = {
            {"question", [&] { real.question(nullptr, "t", text); }},
            {"warningQuestion", [&] { real.warningQuestion(nullptr, "t", text); }},
            {"information", [&] { real.information(nullptr, "t", text); }},
            {"warning", [&] { real.warning(nullptr, "t", text); }},
            {"critical", [&] { real.critical(nullptr, "t", text); }},
            {"offer", [&] { real.offer(nullptr, QMessageBox::Information, "t", text, "a", "b"); }},
        };
        for (const auto& [kind, ask] : kinds) {
            const Seen seen = watchBox(ask);
            ASSERT_TRUE(seen.shown) << kind.toStdString();
            EXPECT_EQ(seen.format, Qt::PlainText) << kind.toStdString() << " " << name.toStdString();
            // The exact text is compared as well as the format: a prompt that escaped the name
            // first would be plain text too, but the user would read &lt;b&gt; in place of <b>.
            EXPECT_EQ(seen.text, text) << kind.toStdString();
        }
    }
}

TEST(UserPromptsBoxes, TheWarningFormAsksWithTheWarningIcon)
{
    UserPrompts real;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    Seen seen = watchBox([&] {
        // Cancel is the default here, so getting Yes back shows that the answer comes from the
        // button pressed. The second run presses Cancel to cover the other answer.
        answer = real.warningQuestion(nullptr, "删除工程", "不可恢复", QMessageBox::Yes | QMessageBox::Cancel,
                                      QMessageBox::Cancel);
    }, QMessageBox::Yes);
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(answer, QMessageBox::Yes);

    seen = watchBox([&] {
        answer = real.warningQuestion(nullptr, "删除工程", "不可恢复", QMessageBox::Yes | QMessageBox::Cancel,
                                      QMessageBox::Cancel);
    }, QMessageBox::Cancel);
    EXPECT_EQ(answer, QMessageBox::Cancel);

    // The question keeps its own icon.
    seen = watchBox([&] { answer = real.question(nullptr, "t", "q"); }, QMessageBox::No);
    EXPECT_EQ(seen.icon, QMessageBox::Question);
    EXPECT_EQ(answer, QMessageBox::No);
}

} // namespace
