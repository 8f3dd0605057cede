// The studio as a user drives it on a real display: create a project from the sample flight
// (through its camera step), find it on the start page, close it, open it again and delete it.
#include "studio/app/dialog_test_support.h"
#include "studio/core/engine_run_support.h"
#include "support/scripted_prompts.h"

#include "app/app_shell.h"
#include "support/app_shell_test_access.h"
#include "app/camera_params_dialog.h"
#include "app/icon_rail.h"
#include "app/new_project_dialog.h"
#include "app/start_page.h"
#include "core/session_manager.h"
#include "workflow/recent_projects_db.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace engine_client_testing;

namespace {

class AppShellProjectsTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    std::unique_ptr<AppShell> shell;
    AppShellTestAccess parts() const { return AppShellTestAccess(shell); }

    void SetUp() override
    {
        setEnginePath(testing_support::enginePath());
        QSqlQuery(RecentProjectsDb::open()).exec(QStringLiteral("DELETE FROM projects"));
        shell = std::make_unique<AppShell>();
    }
};

// Fills the new-project dialog once it is up, as a user would, and presses "创建".
void answerNewProjectDialog(const QString& name, const QString& location, const QString& photos)
{
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<NewProjectDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            answerNewProjectDialog(name, location, photos);  // not up yet
            return;
        }
        dialog->nameEdit->setText(name);
        dialog->locationEdit->setText(location);
        dialog->imagesEdit->setText(photos);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("createButton")), Qt::LeftButton);
    });
}

TEST_F(AppShellProjectsTest, CreateSeeCloseReopenAndDeleteAProject)
{
    ScriptedPrompts prompts;
    const QString flight = QFileInfo(samplePhotos().first()).absolutePath();
    answerNewProjectDialog(QStringLiteral(" 样例航测 "), scratch.path(), flight);
    // A project with photographs goes on to the camera step, which the user leaves as it is.
    const auto cameraStep =
        dialog_testing::whenModal<CameraParamsDialog>([](CameraParamsDialog* d) { d->reject(); }, 240000);
    shell->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get(), 30000));
    QTest::mouseClick(parts().iconRail()->findChild<QToolButton*>(QStringLiteral("railNew")), Qt::LeftButton);
    EXPECT_TRUE(*cameraStep);

    const QString dir = scratch.path() + QStringLiteral("/样例航测");
    ProjectSession* s = parts().sessionManager()->findByPath(dir);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->project.name, QStringLiteral("样例航测"));
    EXPECT_EQ(s->project.taskType, QStringLiteral("at_ortho_mesh"));
    EXPECT_EQ(s->project.images.size(), samplePhotos().size());
    EXPECT_EQ(parts().currentSession(), s);
    EXPECT_EQ(parts().tabBar()->tabText(1), QStringLiteral("样例航测"));
    ASSERT_EQ(parts().startPage()->recentList->count(), 1);
    EXPECT_EQ(parts().startPage()->recentList->item(0)->data(Qt::UserRole).toString(), dir);

    parts().closeSessionTab(1);
    EXPECT_EQ(parts().tabBar()->count(), 1);
    EXPECT_TRUE(prompts.asked.isEmpty());

    // Double-clicking its card opens it again with its photographs.
    QListWidget* list = parts().startPage()->recentList;
    parts().tabBar()->setCurrentIndex(0);
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return list->isVisible() && list->viewport()->rect().contains(list->visualItemRect(list->item(0)).center());
    }, 30000));
    const QRect card = list->visualItemRect(list->item(0));
    // The first press after the tab change selects the card; then the double click opens it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, card.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, card.center());
    ASSERT_TRUE(waitUntil([&] { return parts().sessionManager()->findByPath(dir) != nullptr; }, 30000));
    s = parts().sessionManager()->findByPath(dir);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->project.images.size(), samplePhotos().size());

    // Deleting it from the start page: its tab closes, the folder goes, the photographs stay.
    parts().tabBar()->setCurrentIndex(0);
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return list->isVisible();
    }, 30000));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    prompts.buttons.enqueue(QMessageBox::Yes);
    QTest::mouseClick(parts().startPage()->deleteButton, Qt::LeftButton);
    EXPECT_EQ(parts().tabBar()->count(), 1);
    EXPECT_FALSE(QFileInfo::exists(dir));
    for (const QString& p : samplePhotos())
        EXPECT_TRUE(QFileInfo::exists(p));
    EXPECT_EQ(list->count(), 1);
    EXPECT_FALSE(list->item(0)->data(Qt::UserRole).isValid());
}

} // namespace
