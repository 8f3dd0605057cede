// The new-project dialog: the project folder from name and location, acceptance, and where a
// first project goes by default.
#include "support/scripted_prompts.h"

#include "app/new_project_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Tests the new-project dialog through its fields and buttons, together with the static rules
// behind it. Name and location combine into a project folder that the preview follows; the create
// button either accepts and stores the location in QSettings, or leaves the dialog open. That
// stored location is the start of the next dialog, so tests that set or depend on it remove the
// key. The default folder is checked with made-up volumes from this helper and once on the real
// machine.
VolumeCandidate volume(const QString& root, qint64 free, bool writable = true, bool memory = false)
{
    VolumeCandidate v;
    v.rootPath = root;
    // The result is a usable volume unless the arguments say otherwise; tests then turn off a
    // single flag, so a rejected volume has one cause.
    v.valid = v.ready = true;
    v.readOnly = false;
    v.writable = writable;
    v.memoryBacked = memory;
    v.bytesAvailable = free;
    return v;
}

TEST(NewProjectDialog, ProjectFolderFromTrimmedNameAndCleanedLocation)
{
    NewProjectDialog dialog;
    dialog.nameEdit->setText(QStringLiteral("  My Survey "));
    dialog.locationEdit->setText(QStringLiteral("/home/u/work/"));
    EXPECT_EQ(dialog.projectName(), QStringLiteral("My Survey"));
    EXPECT_EQ(dialog.projectDir(), QStringLiteral("/home/u/work/My Survey"));
    EXPECT_EQ(dialog.dirPreview->text(), QDir::toNativeSeparators(QStringLiteral("/home/u/work/My Survey")));
    // The same location without its trailing slash must lead to the same folder, with no doubled
    // separator in the first case.
    dialog.locationEdit->setText(QStringLiteral("/home/u/work"));
    EXPECT_EQ(dialog.projectDir(), QStringLiteral("/home/u/work/My Survey"));
}

// The folder preview shows a name as the user typed it, never as markup.
TEST(NewProjectDialog, MarkupInTheNameIsShownAsText)
{
    NewProjectDialog dialog;
    dialog.locationEdit->setText(QStringLiteral("/home/u/work"));
    // Two of these names contain a slash and would be refused on create, but the preview has to
    // show them unchanged all the same.
    for (const QString& name : {QStringLiteral("<b>x</b>"), QStringLiteral("<img src=\"/tmp/a.png\" width=400 height=200>"),
                                QStringLiteral("A &amp; B<br>C")}) {
        dialog.nameEdit->setText(name);
        // With the default AutoText a QLabel would take such a name for rich text and render it,
        // so the format itself is checked as well as the text.
        EXPECT_EQ(dialog.dirPreview->textFormat(), Qt::PlainText);
        EXPECT_EQ(dialog.dirPreview->text(), QDir::toNativeSeparators(QStringLiteral("/home/u/work/") + name));
    }
}

TEST(NewProjectDialog, InitialStateAndTaskTypes)
{
    NewProjectDialog dialog;
    EXPECT_EQ(dialog.nameEdit->text(), QStringLiteral("未命名工程"));
    EXPECT_EQ(dialog.taskType(), QStringLiteral("at_ortho_mesh"));
    EXPECT_EQ(dialog.taskCombo->currentText(), QStringLiteral("空三 + 正射 + 模型（Mesh）"));
    EXPECT_FALSE(dialog.pointCloudEdit->isEnabled());
    // Single entries can be disabled only through the item model behind the combo box, so the test
    // reads their state there.
    auto* model = qobject_cast<QStandardItemModel*>(dialog.taskCombo->model());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->rowCount(), 5);
    // This task type is listed but cannot be chosen; the other four can.
    EXPECT_EQ(model->item(3)->data(Qt::UserRole).toString(), QStringLiteral("at_gaussian"));
    EXPECT_FALSE(model->item(3)->isEnabled());
    for (int i : {0, 1, 2, 4})
        EXPECT_TRUE(model->item(i)->isEnabled());
    EXPECT_TRUE(dialog.imagesDir().isEmpty());
}

TEST(NewProjectDialog, BlankNameStaysOpenAndAcceptanceRemembersTheLocation)
{
    QTemporaryDir where;
    NewProjectDialog dialog;
    dialog.show();
    auto* create = dialog.findChild<QPushButton*>(QStringLiteral("createButton"));
    ASSERT_NE(create, nullptr);
    dialog.nameEdit->setText(QStringLiteral("   "));
    dialog.locationEdit->setText(where.path());
    QTest::mouseClick(create, Qt::LeftButton);
    // A QDialog reports Rejected before anything was decided, so the result alone proves nothing
    // here. Visibility shows that the dialog stayed open.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);

    dialog.nameEdit->setText(QStringLiteral("Survey"));
    QTest::mouseClick(create, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    QSettings settings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
    EXPECT_EQ(settings.value(QStringLiteral("newProject/location")).toString(), where.path());
    // The remembered location is the next dialog's start.
    NewProjectDialog next;
    EXPECT_EQ(next.locationEdit->text(), where.path());
    // The temporary folder is deleted after the test, so its path must not stay behind as the
    // remembered location.
    settings.remove(QStringLiteral("newProject/location"));
}

TEST(NewProjectDialog, BrowseButtonsFillTheirFields)
{
    ScriptedPrompts prompts;
    // Answers are used in the order they were queued: the location browser gets the path, the
    // images browser the empty list, which stands for a cancel and leaves its field empty.
    prompts.paths.enqueue({QStringLiteral("/data/projects")});
    prompts.paths.enqueue({});
    NewProjectDialog dialog;
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("locationBrowse")), Qt::LeftButton);
    EXPECT_EQ(dialog.locationEdit->text(), QStringLiteral("/data/projects"));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("imagesBrowse")), Qt::LeftButton);
    EXPECT_TRUE(dialog.imagesEdit->text().isEmpty());
    ASSERT_EQ(prompts.asked.size(), 2);
    EXPECT_EQ(prompts.asked[0].title, QStringLiteral("选择工程位置"));
    EXPECT_EQ(prompts.asked[1].title, QStringLiteral("选择影像目录"));
}

TEST(DefaultLocation, RuleOverVolumes)
{
    QTemporaryDir saved;
    const QString home = QStringLiteral("/home/u");
    // Both unusable volumes offer 900 bytes, more than any usable one here except in the
    // saved-location rows, so free space alone would favour them.
    VolumeCandidate readOnly = volume(QStringLiteral("/ro"), 900);
    readOnly.readOnly = true;
    VolumeCandidate notReady = volume(QStringLiteral("/nr"), 900);
    notReady.ready = false;
    // Among usable volumes the most free space wins and TessalyProjects is appended: 20 against
    // 500 gives /d, a tie gives the first. A root with 900 that cannot be written loses to /d with
    // 5. A saved location that exists comes first and is returned as it is, while one that is gone
    // is ignored. With no usable volume the home folder is the base.
    const struct {
        const char* what;
        QString saved;
        QList<VolumeCandidate> volumes;
        QString expected;
    } cases[] = {
        {"most free space wins", {}, {volume("/c", 20), volume("/d", 500)}, "/d/TessalyProjects"},
        {"first of equals wins", {}, {volume("/c", 500), volume("/d", 500)}, "/c/TessalyProjects"},
        {"only unusable volumes", {}, {readOnly, notReady}, "/home/u/TessalyProjects"},
        {"a root the user cannot write", {}, {volume("/", 900, false), volume("/d", 5)}, "/d/TessalyProjects"},
        {"memory-backed volume", {}, {volume("/run/shm", 900, true, true)}, "/home/u/TessalyProjects"},
        {"saved location that exists", saved.path(), {volume("/d", 900)}, saved.path()},
        {"saved location that is gone", "/no/such/place", {volume("/d", 900)}, "/d/TessalyProjects"},
        {"no volumes", {}, {}, "/home/u/TessalyProjects"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewProjectDialog::defaultLocationFrom(c.saved, c.volumes, home), c.expected) << c.what;
}

TEST(DefaultLocation, OnThisMachineIsAWritableFolder)
{
    // A remembered location would be returned before the volumes are looked at, so it is removed
    // first.
    QSettings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly")).remove(QStringLiteral("newProject/location"));
    const QString location = NewProjectDialog::defaultLocation();
    ASSERT_TRUE(location.endsWith(QStringLiteral("/TessalyProjects")));
    // The parent is checked because the TessalyProjects folder itself need not exist yet.
    const QFileInfo parent(QFileInfo(location).absolutePath());
    EXPECT_TRUE(parent.isDir() && parent.isWritable()) << location.toStdString();
}

} // namespace

// The name is the project folder's own name: one that would nest folders, climb out of the
// location or hold control characters is refused with a word why; the dialog stays open.
TEST(NewProjectDialog, ANameThatIsNoFolderNameIsRefusedWithAMessage)
{
    QTemporaryDir where;
    const QString refused = QStringLiteral("工程名称将用作文件夹名，不能包含 / \\ .. 或控制字符，请修改");
    struct Case {
        const char* what;
        QString name;
        QString problem;
    };
    // The name is trimmed before it is judged: " . " is refused as a single dot, and a tab among
    // blanks only counts as an empty name, not as a control character. Two dots are refused
    // anywhere, one dot inside a name is fine, as in v1.2. An empty problem means the name is
    // accepted.
    const QList<Case> cases = {
        {"slash", QStringLiteral("<b>x</b>"), refused},
        {"backslash", QStringLiteral("a\\b"), refused},
        {"climbs out", QStringLiteral(".."), refused},
        {"two dots inside", QStringLiteral("a..b"), refused},
        {"one dot", QStringLiteral(" . "), refused},
        {"tab inside", QStringLiteral("a\tb"), refused},
        {"line break", QStringLiteral("a\nb"), refused},
        {"only blanks", QStringLiteral("  \t "), QStringLiteral("请输入工程名称")},
        {"Chinese, blanks around", QStringLiteral("  样例 航测 v1.2 "), QString()},
        {"angle brackets without slash", QStringLiteral("<b>"), QString()},
    };
    // Each name goes through the static check and then through a real dialog, so the two cannot
    // drift apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NewProjectDialog::nameProblem(c.name), c.problem);
        NewProjectDialog dialog;
        dialog.show();
        dialog.nameEdit->setText(c.name);
        dialog.locationEdit->setText(where.path());
        auto* error = dialog.findChild<QLabel*>(QStringLiteral("nameError"));
        ASSERT_NE(error, nullptr);
        // The message stays hidden while the user types and appears only after the click on
        // create.
        EXPECT_FALSE(error->isVisible());
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("createButton")), Qt::LeftButton);
        if (c.problem.isEmpty()) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.projectName(), c.name.trimmed());
        } else {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_TRUE(error->isVisible());
            EXPECT_EQ(error->text(), c.problem);
            // The message label is plain text as well, so nothing in it can be read as markup.
            EXPECT_EQ(error->textFormat(), Qt::PlainText);
        }
    }
    // The accepted names stored the temporary folder as location; it is removed for later tests.
    QSettings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly")).remove(QStringLiteral("newProject/location"));
}
