// The whole studio as a new user meets it, on a real display: one walk from the empty start page
// to closing the window, only through the widgets (clicks, typing, and the question boxes
// answered as a user would). After each step the window is saved as
// walkthrough/NN-step.png in this test's build folder, and the step checks what the user sees then.
//
// Everything the studio reaches runs here: the real engine with the stand-in library, the
// sample flight, and one HTTP server on 127.0.0.1 for the map tiles, the feedback upload and the
// maker's service.
#include "studio/core/engine_run_support.h"
#include "studio/feedback/local_http_server.h"
#include "support/scripted_prompts.h"

#include "app/app_shell.h"
#include "support/app_shell_test_access.h"
#include "app/app_style.h"
#include "app/camera_params_dialog.h"
#include "app/export_dialog.h"
#include "app/icon_rail.h"
#include "app/import_dialog.h"
#include "app/new_project_dialog.h"
#include "app/pos_align_dialog.h"
#include "app/project_dock_panel.h"
#include "app/project_tree_panel.h"
#include "app/settings_dialog.h"
#include "app/stage_progress_bar.h"
#include "app/start_page.h"
#include "core/project_session.h"
#include "core/session_manager.h"
#include "feedback/feedback_dialog.h"
#include "gcp/gcp_editor_dialog.h"
#include "gcp/gcp_mark_view.h"
#include "scene/exif_metadata.h"
#include "scene/gcp_set.h"
#include "scene/views/image_2d_view.h"
#include "scene/views/map_widget.h"
#include "scene/views/viewport_widget.h"
#include "workflow/recent_projects_db.h"
#include "workflow/session_tab_look.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextEdit>
#include <QTextDocument>
#include <QPointer>
#include <QDirIterator>
#include <QCheckBox>
#include <QTreeWidget>
#include <QRegularExpression>
#include <QDoubleSpinBox>
#include <QTabWidget>
#include <QRadioButton>
#include <QLabel>
#include <QDialogButtonBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <array>
#include <functional>
#include <memory>

using namespace engine_client_testing;

namespace {

constexpr int kLongWaitMs = 120000;

// A plain 256 x 256 tile, green enough to tell apart from the dark views.
QByteArray tilePng()
{
    QImage tile(256, 256, QImage::Format_RGB32);
    tile.fill(QColor(70, 140, 80));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    return bytes;
}

// Runs `act` on the modal dialog of type T once it is up; looks again on each turn of the event
// loop until it is (a dialog opened with exec() shows only after the click that opens it).
template <typename T>
void whenModal(std::function<void(T*)> act, int triesLeft = 20000)
{
    QTimer::singleShot(5, [act, triesLeft] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            act(dialog);
            return;
        }
        if (triesLeft > 0)
            whenModal<T>(act, triesLeft - 1);
    });
}

// Types into a line edit as a user with an input method does: Chinese arrives as committed text.
void typeText(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(edit, &commit);
}

// A click on a check box's own square, where a user ticks it (a wide box's middle may be empty).
void tick(QCheckBox* box)
{
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect square = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, square.center());
}

template <typename T>
T* child(QObject* parent, const char* objectName)
{
    T* found = parent->findChild<T*>(QLatin1String(objectName));
    EXPECT_NE(found, nullptr) << objectName;
    return found;
}

// How many pixels of a region differ clearly from one colour.
int pixelsAwayFrom(const QImage& image, const QRect& region, QColor background)
{
    int count = 0;
    const QRect r = region.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int d = qAbs(c.red() - background.red()) + qAbs(c.green() - background.green()) +
                          qAbs(c.blue() - background.blue());
            count += d > 40 ? 1 : 0;
        }
    return count;
}

void clickButton(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("dialogButtons"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->button(which), nullptr);
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

// Brings forward the tab of a QTabWidget that holds `widget`, as a user looking for it would.
void showTabOf(QTabWidget* tabs, QWidget* widget)
{
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(widget))
            tabs->setCurrentIndex(i);
}

// A POS text file of the sample flight, one line per photograph: name, longitude, latitude and
// height, as a surveyor's export looks; or, latitude first, as a "name lat lon h" export writes it.
enum class PosOrder { LonLat, LatLon };
QString writePosFile(const QString& path, const QStringList& photos, PosOrder order = PosOrder::LonLat)
{
    QByteArray text = order == PosOrder::LonLat ? "# name lon lat h\n" : "# name lat lon h\n";
    for (const QString& photo : photos) {
        const scene::LatLon at = readExifLatLon(photo);
        const double first = order == PosOrder::LonLat ? at.lon : at.lat;
        const double second = order == PosOrder::LonLat ? at.lat : at.lon;
        text += QStringLiteral("%1 %2 %3 %4\n")
                    .arg(QFileInfo(photo).fileName())
                    .arg(first, 0, 'f', 8)
                    .arg(second, 0, 'f', 8)
                    .arg(100.0, 0, 'f', 3)
                    .toUtf8();
    }
    EXPECT_TRUE(testing_support::writeFile(path, text));
    return path;
}

class Walkthrough : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    LocalHttpServer server;
    ScriptedPrompts prompts;
    std::unique_ptr<AppShell> shell;
    AppShellTestAccess parts() const { return AppShellTestAccess(shell); }
    QString flightDir;
    QString shotDir;
    int shotNumber = 0;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        const QByteArray tile = tilePng();
        server.handler = [tile](const LocalHttpServer::Request& request) {
            if (request.target.startsWith("/feedback"))
                return LocalHttpServer::Answer{200, "{\"code\":0,\"data\":{\"feedbackNo\":\"FB-0001\"}}"};
            if (request.target.startsWith("/api"))
                return LocalHttpServer::Answer{200, "{\"code\":0}"};
            return LocalHttpServer::Answer{200, tile, "image/png"};
        };

        setEnginePath(testing_support::enginePath());
        {
            QSettings s(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
            const QString origin = server.url(QString());
            s.setValue(QStringLiteral("map/gaodeImageryHost"), origin);
            s.setValue(QStringLiteral("map/gaodeRoadHost"), origin);
            s.setValue(QStringLiteral("map/osmHost"), origin);
            s.setValue(QStringLiteral("feedback/url"), server.url(QStringLiteral("/feedback/upload")));
            s.setValue(QStringLiteral("account/apiBase"), server.url(QStringLiteral("/api")));
            s.sync();
        }
        QSqlQuery(RecentProjectsDb::open()).exec(QStringLiteral("DELETE FROM projects"));

        const QStringList photos = samplePhotos();
        ASSERT_FALSE(photos.isEmpty());
        flightDir = QFileInfo(photos.first()).absolutePath();

        shotDir = QStringLiteral(TESSALY_WALKTHROUGH_SHOTS);
        QDir(shotDir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(shotDir));

        // The look the studio's own main gives the application.
        applyAppStyle(*qApp);
        shell = std::make_unique<AppShell>();
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get(), 30000));
    }

    void TearDown() override
    {
        if (shell && shell->isVisible()) {
            prompts.fallbackButton = QMessageBox::Yes;
            shell->close();
        }
        shell.reset();
    }

    QString nextShotPath(const QString& step)
    {
        return QStringLiteral("%1/%2-%3.png").arg(shotDir).arg(++shotNumber, 2, 10, QLatin1Char('0')).arg(step);
    }

    // The window as the user sees it now, saved as the next numbered screenshot.
    QImage screenshot(const QString& step)
    {
        QCoreApplication::processEvents();
        QTest::qWait(50);  // one more paint of what the last events changed
        const QImage image = shell->grab().toImage();
        const QString path = nextShotPath(step);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        return image;
    }

    QRect rectInWindow(QWidget* w) const { return QRect(w->mapTo(shell.get(), QPoint(0, 0)), w->size()); }

    // A click on a tab where the user sees it: once the title bar has made room for a new tab
    // (until then the bar scrolls and the first tabs are out of sight).
    void clickTab(int index)
    {
        QTabBar* tabs = parts().tabBar();
        EXPECT_TRUE(QTest::qWaitFor([&] { return tabs->rect().contains(tabs->tabRect(index)); }, 10000));
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
    }

    // A click on a row of the project tree, as the user picks a product or a photograph there.
    void clickTreeRow(const QString& startsWith)
    {
        QTreeWidget* tree = parts().dockPanel()->treePanel()->treeWidget();
        QTreeWidgetItem* row = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (int i = 0; i < tree->topLevelItemCount() && !row; ++i)
                if (tree->topLevelItem(i)->text(0).startsWith(startsWith))
                    row = tree->topLevelItem(i);
            return row != nullptr;
        }, 10000)) << startsWith.toStdString();
        tree->scrollToItem(row);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(row).center());
    }

    bool waitForDecode() { return QTest::qWaitFor([this] { return !parts().loadingResult(); }, kLongWaitMs); }
    QString status() const { return parts().statusLabel()->text(); }
    // Pixels of the current view that differ from its own background (the colour at its corner).
    int viewPixels()
    {
        const QImage image = parts().currentViewport()->grab().toImage();
        const QRect below(0, 50, image.width(), image.height() - 50);  // under the bar of view buttons
        return pixelsAwayFrom(image, below, image.pixelColor(below.bottomRight() - QPoint(3, 3)));
    }

    QToolButton* railButton(const char* name) { return child<QToolButton>(parts().iconRail(), name); }

    // "新建工程" from the rail (or the title bar's "＋"), filled in as a user would.
    ProjectSession* createProject(QAbstractButton* opener, const QString& name)
    {
        auto sawDefaults = std::make_shared<bool>(false);
        const QString location = scratch.path();
        const QString photos = flightDir;
        whenModal<NewProjectDialog>([=](NewProjectDialog* dialog) {
            // The task type is left at what the dialog proposes.
            *sawDefaults = dialog->taskCombo->currentData().toString() == QStringLiteral("at_ortho_mesh") &&
                          dialog->pointCloudEdit && !dialog->pointCloudEdit->isEnabled();
            typeText(dialog->nameEdit, name);
            dialog->locationEdit->setText(location);
            dialog->imagesEdit->setText(photos);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("createButton")), Qt::LeftButton);
        });
        // With photographs the camera step follows: the groups the engine found, confirmed as they are.
        auto cameraShown = std::make_shared<bool>(false);
        const QString cameraShot = nextShotPath(QStringLiteral("camera-") + name);
        whenModal<CameraParamsDialog>([=](CameraParamsDialog* dialog) {
            auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("cameraTabs"));
            auto* fx = dialog->findChild<QDoubleSpinBox*>(QStringLiteral("fx"));
            *cameraShown = tabs && tabs->count() >= 1 && fx && fx->value() > 0;
            dialog->grab().save(cameraShot);
            clickButton(dialog, QDialogButtonBox::Ok);
        });
        QTest::mouseClick(opener, Qt::LeftButton);
        EXPECT_TRUE(*sawDefaults);
        EXPECT_TRUE(*cameraShown);
        return parts().sessionManager()->findByPath(scratch.path() + QLatin1Char('/') + name);
    }
};

TEST_F(Walkthrough, ANewUserFromTheEmptyStartPageToClosingTheWindow)
{
    const QString first = QStringLiteral("样例航测");
    const QString firstDir = scratch.path() + QLatin1Char('/') + first;
    const int photoCount = samplePhotos().size();

    // ---- 1. the empty start page; a new project from the sample flight ----
    {
        SCOPED_TRACE("step 1: new project");
        ASSERT_EQ(parts().tabBar()->count(), 1);
        EXPECT_EQ(parts().tabBar()->tabText(0), QStringLiteral("开始"));
        EXPECT_EQ(parts().projectStack()->currentWidget(), parts().startPage());
        EXPECT_EQ(shell->windowTitle(), QStringLiteral("Tessaly"));
        QListWidget* recent = parts().startPage()->recentList;
        ASSERT_EQ(recent->count(), 1);
        EXPECT_FALSE(recent->item(0)->data(Qt::UserRole).isValid());  // the "no recent projects" line
        EXPECT_FALSE(parts().startPage()->deleteButton->isEnabled());
        EXPECT_FALSE(parts().iconRail()->runButton->isEnabled());
        EXPECT_EQ(parts().iconRail()->runButton->text(), QStringLiteral("开始重建"));
        const QImage start = screenshot(QStringLiteral("start-page"));
        // The start page draws its logo and the recent list's line.
        EXPECT_GT(pixelsAwayFrom(start, rectInWindow(parts().startPage()), start.pixelColor(rectInWindow(parts().startPage()).topLeft() + QPoint(2, 2))), 500);

        ProjectSession* s = createProject(railButton("railNew"), first);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->project.name, first);
        EXPECT_EQ(s->project.taskType, QStringLiteral("at_ortho_mesh"));
        EXPECT_EQ(s->project.images.size(), photoCount);
        EXPECT_TRUE(QFileInfo::exists(firstDir));
        ASSERT_EQ(parts().tabBar()->count(), 2);
        EXPECT_EQ(parts().tabBar()->currentIndex(), 1);
        EXPECT_EQ(parts().tabBar()->tabText(1), first);
        EXPECT_EQ(parts().currentSession(), s);
        ASSERT_NE(parts().currentViewport(), nullptr);
        EXPECT_EQ(parts().projectStack()->currentWidget(), parts().currentViewport());
        EXPECT_EQ(shell->windowTitle(), QStringLiteral("Tessaly — %1").arg(first));
        EXPECT_TRUE(parts().iconRail()->runButton->isEnabled());
        EXPECT_EQ(parts().iconRail()->runButton->text(), QStringLiteral("开始重建"));
        EXPECT_TRUE(parts().runLog()->toPlainText().contains(QStringLiteral("已加载 %1 张影像").arg(photoCount)));
        ASSERT_GE(recent->count(), 1);
        EXPECT_EQ(recent->item(0)->data(Qt::UserRole).toString(), firstDir);
        // The photographs are in the dock's tree, under their camera.
        QTreeWidget* tree = parts().dockPanel()->treePanel()->treeWidget();
        ASSERT_GT(tree->topLevelItemCount(), 0);
        EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("影像数据（%1）").arg(photoCount));
        ASSERT_GT(tree->topLevelItem(0)->childCount(), 0);
        EXPECT_TRUE(tree->topLevelItem(0)->child(0)->text(0).endsWith(QStringLiteral("（%1）").arg(photoCount)));
        const QImage opened = screenshot(QStringLiteral("project-open"));
        // The empty view draws its ground grid and the "暂无数据" lines.
        const QRect view = rectInWindow(parts().currentViewport());
        EXPECT_GT(pixelsAwayFrom(opened, view, opened.pixelColor(view.center() + QPoint(0, -view.height() / 4))), 500);
    }


    // ---- 2. the camera step (confirmed on creating), a POS file, processing settings ----
    {
        SCOPED_TRACE("step 2: camera, POS and settings");
        ProjectSession* s = parts().currentSession();
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(s->project.cameraOverrides.isEmpty());

        // First a file with latitude before longitude, read with the columns the dialog
        // proposes: no record is a position, the dialog says the columns look exchanged, and
        // "确认对齐" is refused; the user cancels.
        prompts.paths.enqueue({writePosFile(scratch.path() + QStringLiteral("/lat_lon_pos.txt"), s->project.images, PosOrder::LatLon)});
        auto swappedSummary = std::make_shared<QString>();
        auto stayedOpen = std::make_shared<bool>(false);
        const QString swappedShot = nextShotPath(QStringLiteral("pos-swapped"));
        whenModal<ImportDialog>([=](ImportDialog* d) {
            auto* tabs = d->findChild<QTabWidget*>(QStringLiteral("importTabs"));
            auto* posButton = d->findChild<QPushButton*>(QStringLiteral("importPosButton"));
            if (tabs && posButton)
                showTabOf(tabs, posButton);
            whenModal<PosAlignDialog>([=](PosAlignDialog* align) {
                if (auto* summary = align->findChild<QLabel*>(QStringLiteral("summaryLabel")))
                    *swappedSummary = summary->text();
                align->grab().save(swappedShot);
                clickButton(align, QDialogButtonBox::Ok);
                *stayedOpen = align->isVisible();
                clickButton(align, QDialogButtonBox::Cancel);
            });
            if (posButton)
                QTest::mouseClick(posButton, Qt::LeftButton);
            clickButton(d, QDialogButtonBox::Close);
        });
        QTest::mouseClick(railButton("railImport"), Qt::LeftButton);
        EXPECT_TRUE(swappedSummary->contains(QStringLiteral("%1 条记录坐标超出经纬度范围，不会写入").arg(photoCount)))
            << swappedSummary->toStdString();
        EXPECT_TRUE(swappedSummary->contains(QStringLiteral("纬度/经度列可能颠倒"))) << swappedSummary->toStdString();
        EXPECT_TRUE(*stayedOpen);
        ASSERT_FALSE(prompts.asked.isEmpty());
        EXPECT_EQ(prompts.asked.last().kind, QStringLiteral("warning"));
        EXPECT_TRUE(prompts.asked.last().text.contains(QStringLiteral("纬度/经度列可能颠倒")));
        EXPECT_FALSE(QFileInfo::exists(s->project.posJsonPath()));
        EXPECT_TRUE(s->project.posFile.isEmpty());

        prompts.paths.enqueue({writePosFile(scratch.path() + QStringLiteral("/sample_pos.txt"), s->project.images)});
        auto posText = std::make_shared<QString>();
        auto alignSummary = std::make_shared<QString>();
        whenModal<ImportDialog>([=](ImportDialog* d) {
            auto* tabs = d->findChild<QTabWidget*>(QStringLiteral("importTabs"));
            auto* posButton = d->findChild<QPushButton*>(QStringLiteral("importPosButton"));
            if (tabs && posButton)
                showTabOf(tabs, posButton);
            whenModal<PosAlignDialog>([=](PosAlignDialog* align) {
                if (auto* summary = align->findChild<QLabel*>(QStringLiteral("summaryLabel")))
                    *alignSummary = summary->text();
                clickButton(align, QDialogButtonBox::Ok);
            });
            if (posButton)
                QTest::mouseClick(posButton, Qt::LeftButton);
            if (auto* label = d->findChild<QLabel*>(QStringLiteral("posLabel")))
                *posText = label->text();
            clickButton(d, QDialogButtonBox::Close);
        });
        QTest::mouseClick(railButton("railImport"), Qt::LeftButton);
        EXPECT_TRUE(posText->contains(QStringLiteral("匹配 %1 张影像").arg(photoCount))) << posText->toStdString()
                                                                                        << alignSummary->toStdString();
        EXPECT_TRUE(QFileInfo::exists(s->project.posJsonPath()));
        EXPECT_TRUE(parts().runLog()->toPlainText().contains(QStringLiteral("POS 对齐完成：%1 条记录").arg(photoCount)));

        whenModal<SettingsDialog>([=](SettingsDialog* d) {
            auto* low = d->findChild<QRadioButton*>(QStringLiteral("qualityLowRadio"));
            if (auto* tabs = d->findChild<QTabWidget*>(QStringLiteral("settingsTabs")); tabs && low)
                showTabOf(tabs, low);
            if (low)
                QTest::mouseClick(low, Qt::LeftButton);
            clickButton(d, QDialogButtonBox::Ok);
        });
        QTest::mouseClick(railButton("railSettings"), Qt::LeftButton);
        EXPECT_EQ(parts().statusLabel()->text(), QStringLiteral("设置已保存"));
        ProjectRecord saved;
        ASSERT_TRUE(saved.load(firstDir));
        EXPECT_EQ(saved.quality, 3);
        EXPECT_FALSE(saved.cameraOverrides.isEmpty());
        screenshot(QStringLiteral("pos-and-settings"));
    }

    // ---- 3. the run: four stages, one pause and resume, finished ----
    {
        SCOPED_TRACE("step 3: run");
        ProjectSession* s = parts().currentSession();
        ASSERT_NE(s, nullptr);
        QToolButton* run = parts().iconRail()->runButton;
        std::array<int, 4> most{-1, -1, -1, -1};
        QObject::connect(s, &ProjectSession::stageProgressChanged, s, [&most, s] {
            for (size_t i = 0; i < most.size(); ++i)
                most[i] = std::max(most[i], s->stageProgress()[i]);
        });
        // Each engine stage takes a few seconds, so the pause lands while it runs.
        EnvGuard slow({{"CORVA_RUN_MS", "2500"}});
        QTest::mouseClick(run, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return s->state() == ProjectSession::Running; }, 30000));
        EXPECT_EQ(run->text(), QStringLiteral("暂停"));
        EXPECT_EQ(parts().tabBar()->tabText(1), first + sessionTabLook(ProjectSession::Running).marker);
        screenshot(QStringLiteral("running"));

        QTest::mouseClick(run, Qt::LeftButton);
        EXPECT_EQ(s->state(), ProjectSession::Paused);
        EXPECT_EQ(run->text(), QStringLiteral("继续"));
        screenshot(QStringLiteral("paused"));
        QTest::mouseClick(run, Qt::LeftButton);
        EXPECT_EQ(s->state(), ProjectSession::Running);
        EXPECT_EQ(run->text(), QStringLiteral("暂停"));

        ASSERT_TRUE(waitUntil([&] { return s->state() != ProjectSession::Running; }, 240000));
        ASSERT_EQ(s->state(), ProjectSession::Finished) << parts().runLog()->toPlainText().right(2000).toStdString();
        for (size_t i = 0; i < most.size(); ++i)
            if (s->stageEnabled()[i])
                EXPECT_EQ(most[i], 100) << "stage " << i;
        EXPECT_EQ(run->text(), QStringLiteral("开始重建"));
        EXPECT_TRUE(run->isEnabled());
        EXPECT_EQ(parts().tabBar()->tabText(1), first + sessionTabLook(ProjectSession::Finished).marker);
        // The stage bar draws its four boxes filled.
        const QImage done = screenshot(QStringLiteral("finished"));
        const QRect bar = rectInWindow(parts().stageBar());
        EXPECT_GT(pixelsAwayFrom(done, bar, done.pixelColor(bar.topLeft())), 1000);
        clickTab(0);
        QListWidget* recent = parts().startPage()->recentList;
        ASSERT_GE(recent->count(), 1);
        EXPECT_TRUE(recent->item(0)->text().contains(QStringLiteral("已完成"))) << recent->item(0)->text().toStdString();
        screenshot(QStringLiteral("finished-start-page"));
        clickTab(1);
    }

    // ---- 4. each product from the tree; a distance on the orthophoto; the map ----
    {
        SCOPED_TRACE("step 4: products");
        ViewportWidget* view = parts().currentViewport();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(waitForDecode());

        clickTreeRow(QStringLiteral("空三结果"));
        ASSERT_TRUE(waitForDecode());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^空三：%1 台相机，\\d+\\.\\d 万连接点$").arg(photoCount))
                        .match(status()).hasMatch()) << status().toStdString();
        EXPECT_EQ(view->currentPage(), ViewportWidget::kScenePage);
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewPixels() > 2000; }, 60000));
        screenshot(QStringLiteral("triangulation"));

        clickTreeRow(QStringLiteral("网格模型"));
        ASSERT_TRUE(waitForDecode());
        EXPECT_TRUE(view->currentPage() == ViewportWidget::kTilesPage || view->currentPage() == ViewportWidget::kScenePage);
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewPixels() > 5000; }, 60000)) << status().toStdString();
        screenshot(QStringLiteral("model"));

        clickTreeRow(QStringLiteral("点云"));
        ASSERT_TRUE(waitForDecode());
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewPixels() > 2000; }, 60000)) << status().toStdString();
        screenshot(QStringLiteral("point-cloud"));

        clickTreeRow(QStringLiteral("二维地图"));
        ASSERT_TRUE(waitForDecode());
        EXPECT_EQ(view->currentPage(), ViewportWidget::kImagePage);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^正射影像（\\d+\\.\\d{3} m/px，可用「量测」测距）$"))
                        .match(status()).hasMatch()) << status().toStdString();
        // The orthophoto is decoded on the pool: measure once it is shown.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->imageView()->hasImage(); }, 60000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewPixels() > 5000; }, 60000));
        // One distance: the measuring button, then two points on the orthophoto.
        auto* measure = view->findChild<QToolButton*>(QStringLiteral("viewMeasureButton"));
        ASSERT_NE(measure, nullptr);
        EXPECT_TRUE(measure->isVisible());
        QTest::mouseClick(measure, Qt::LeftButton);
        QWidget* surface = view->imageView()->viewport();
        const QPoint centre = surface->rect().center();
        QTest::mouseClick(surface, Qt::LeftButton, {}, centre - QPoint(120, 40));
        QTest::mouseClick(surface, Qt::LeftButton, {}, centre + QPoint(120, 40));
        EXPECT_TRUE(status().contains(QLatin1Char('m'))) << status().toStdString();
        EXPECT_FALSE(status().startsWith(QStringLiteral("正射影像"))) << status().toStdString();
        screenshot(QStringLiteral("orthophoto-distance"));
        QTest::mouseClick(measure, Qt::LeftButton);

        // The map: tiles from the local server, the photographs' positions and the overlay on them.
        const int tilesBefore = server.requests.size();
        QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("viewMapButton")), Qt::LeftButton);
        EXPECT_EQ(view->currentPage(), ViewportWidget::kMapPage);
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.requests.size() > tilesBefore; }, 60000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return viewPixels() > 5000; }, 60000));
        screenshot(QStringLiteral("map"));
    }

    // ---- 5. two control points from a surveyor's text, marked on two photographs each, saved,
    //         and the triangulation optimised again with them ----
    {
        SCOPED_TRACE("step 5: control points and opt_at");
        ProjectSession* s = parts().currentSession();
        ASSERT_NE(s, nullptr);
        const QString points = scratch.path() + QStringLiteral("/控制点.txt");
        ASSERT_TRUE(testing_support::writeFile(points, "name,east,north,height\n"
                                                       "G1,114.0500,22.5500,30.0\n"
                                                       "G2,114.0503,22.5502,31.0\n"));
        prompts.paths.enqueue({points});
        prompts.buttons.enqueue(QMessageBox::Yes);   // "重新优化空三"
        auto marked = std::make_shared<int>(0);
        const QString editorShot = nextShotPath(QStringLiteral("control-points"));
        whenModal<GcpEditorDialog>([=](GcpEditorDialog* editor) {
            // The import's column mapping comes up on top of the editor: take the guess.
            whenModal<QDialog>([](QDialog* mapping) { mapping->accept(); });
            QTest::mouseClick(editor->findChild<QPushButton*>(QStringLiteral("importButton")), Qt::LeftButton);
            auto* table = editor->findChild<QTreeWidget*>(QStringLiteral("pointTable"));
            auto* candidates = editor->findChild<QListWidget*>(QStringLiteral("candidateList"));
            auto* view = editor->findChild<GcpMarkView*>(QStringLiteral("markView"));
            if (!table || !candidates || !view || table->topLevelItemCount() != 2)
                return;
            for (int row = 0; row < 2; ++row) {
                table->setCurrentItem(table->topLevelItem(row));
                for (int photo = 0; photo < 2 && photo < candidates->count(); ++photo) {
                    candidates->setCurrentRow(photo);
                    QTest::qWait(50);
                    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->viewport()->rect().center());
                    ++*marked;
                }
            }
            QTest::qWait(100);
            editor->grab().save(editorShot);
            editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        clickTreeRow(QStringLiteral("控制点"));   // opens the editor; the steps above run inside it
        ASSERT_TRUE(QTest::qWaitFor([&] { return *marked == 4; }, kLongWaitMs)) << *marked;
        ASSERT_EQ(s->controlPoints.points.size(), 2);
        for (const GcpPoint& p : s->controlPoints.points)
            EXPECT_EQ(p.observations.size(), 2) << p.id.toStdString();
        EXPECT_TRUE(s->log().contains(QStringLiteral("控制点已保存：控制点 2，检查点 0，观测像点 4（下次空三自动参与平差）")))
            << s->log().join('\n').toStdString();
        EXPECT_TRUE(QFileInfo(s->project.gcpJsonPath()).size() > 0);
        EXPECT_TRUE(prompts.asked.last().title == QStringLiteral("重新优化空三")) << prompts.asked.last().title.toStdString();
        // The re-optimisation runs and ends; the engine got the points.
        ASSERT_TRUE(waitUntil([&] { return s->state() == ProjectSession::Running || s->state() == ProjectSession::Finished; }, 30000));
        ASSERT_TRUE(waitUntil([&] { return s->state() != ProjectSession::Running && s->state() != ProjectSession::Queued; }, 240000));
        EXPECT_EQ(s->state(), ProjectSession::Finished) << parts().runLog()->toPlainText().right(2000).toStdString();
        EXPECT_TRUE(std::any_of(s->log().begin(), s->log().end(),
                                [](const QString& l) { return l.startsWith(QStringLiteral("已写入控制点文件")); }))
            << s->log().join('\n').toStdString();
        EXPECT_TRUE(QFileInfo::exists(s->project.workingDir() + QStringLiteral("/kvat02.bin")) ||
                    !s->project.atResultPath().isEmpty());
        screenshot(QStringLiteral("reoptimised"));

        // One more mark on a third photograph, then Esc: the editor asks before it closes, and
        // "保存" keeps the mark. The re-optimisation offered after it is declined.
        prompts.buttons.enqueue(QMessageBox::Save);
        prompts.buttons.enqueue(QMessageBox::No);
        auto escaped = std::make_shared<bool>(false);
        whenModal<GcpEditorDialog>([=](GcpEditorDialog* editor) {
            auto* table = editor->findChild<QTreeWidget*>(QStringLiteral("pointTable"));
            auto* candidates = editor->findChild<QListWidget*>(QStringLiteral("candidateList"));
            auto* view = editor->findChild<GcpMarkView*>(QStringLiteral("markView"));
            if (!table || !candidates || !view || table->topLevelItemCount() < 1)
                return;
            table->setCurrentItem(table->topLevelItem(0));
            if (candidates->count() < 3)
                return;
            candidates->setCurrentRow(2);
            QTest::qWait(50);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->viewport()->rect().center());
            QTest::keyClick(editor, Qt::Key_Escape);
            *escaped = true;
        });
        const int asked = prompts.asked.size();
        clickTreeRow(QStringLiteral("控制点"));
        ASSERT_TRUE(*escaped);
        ASSERT_GT(prompts.asked.size(), asked);
        EXPECT_EQ(prompts.asked[asked].kind, QStringLiteral("saveDiscardCancel"));
        EXPECT_EQ(prompts.asked[asked].text, QStringLiteral("保存对控制点的修改吗？"));
        EXPECT_EQ(s->controlPoints.points.value(0).observations.size(), 3);
        EXPECT_TRUE(s->log().contains(QStringLiteral("控制点已保存：控制点 2，检查点 0，观测像点 5（下次空三自动参与平差）")))
            << s->log().join('\n').toStdString();
        GcpSet onDisk;
        ASSERT_TRUE(onDisk.load(s->project.gcpJsonPath()));
        ASSERT_EQ(onDisk.points.size(), 2);
        EXPECT_EQ(onDisk.points[0].observations.size(), 3);
        EXPECT_EQ(s->state(), ProjectSession::Finished);
    }

    // ---- 6. the quality report; the export to a new folder ----
    {
        SCOPED_TRACE("step 6: report and export");
        ProjectSession* s = parts().currentSession();
        ASSERT_NE(s, nullptr);
        const QString report = s->project.workingDir() + QStringLiteral("/output/report/at_quality_report.html");
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(report).size() > 0; }, kLongWaitMs)) << report.toStdString();
        const QString html = QString::fromUtf8(testing_support::readFile(report));
        EXPECT_TRUE(html.contains(QStringLiteral("<html"), Qt::CaseInsensitive));
        EXPECT_TRUE(html.contains(QStringLiteral("</html>"), Qt::CaseInsensitive));
        QTextDocument document;
        document.setHtml(html);
        EXPECT_GT(document.toPlainText().size(), 200);

        const QString target = scratch.path() + QStringLiteral("/导出成果");
        auto finished = std::make_shared<QString>();
        whenModal<ExportDialog>([=](ExportDialog* d) {
            if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("exportTarget")))
                edit->setText(target);
            // Every product the user can tick, the triangulation included.
            for (QCheckBox* box : d->findChildren<QCheckBox*>())
                if (box->objectName().startsWith(QStringLiteral("export")) && box->isEnabled() && !box->isChecked() &&
                    box->objectName() != QStringLiteral("exportTiePoints"))
                    tick(box);
            QStringList ticked;
            for (QCheckBox* box : d->findChildren<QCheckBox*>())
                ticked << box->objectName() + (box->isEnabled() ? QStringLiteral(":on") : QStringLiteral(":off")) +
                              (box->isChecked() ? QStringLiteral("+") : QStringLiteral("-"));
            *finished = ticked.join(QLatin1Char(' ')) + QStringLiteral(" | ");
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("exportButton")), Qt::LeftButton);
            // The copy runs in the background; the dialog says when it is done.
            const QPointer<ExportDialog> dialog(d);
            auto* status = d->findChild<QLabel*>(QStringLiteral("exportStatus"));
            auto* button = d->findChild<QPushButton*>(QStringLiteral("exportButton"));
            QTest::qWaitFor([&] { return !dialog || (button->isEnabled() && !status->text().isEmpty()); }, 120000);
            if (!dialog)
                return;
            *finished += status->text();
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("exportClose")), Qt::LeftButton);
        });
        QTest::mouseClick(railButton("railExport"), Qt::LeftButton);
        QStringList suffixes;
        for (QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            suffixes << QFileInfo(it.next()).suffix().toLower();
        // Every product this project's settings make (no OBJ among them), and the report.
        for (const char* wanted : {"html", "las", "tif", "b3dm", "xml"})
            EXPECT_TRUE(suffixes.contains(QLatin1String(wanted))) << wanted << " in " << finished->toStdString();
        screenshot(QStringLiteral("exported"));
    }

    // ---- 7. feedback to the maker's service (here a local server) ----
    {
        SCOPED_TRACE("step 7: feedback");
        const int before = server.requests.size();
        whenModal<FeedbackDialog>([=](FeedbackDialog* d) {
            typeText(d->findChild<QLineEdit*>(QStringLiteral("feedbackSummary")), QStringLiteral("正射影像偏小"));
            if (auto* text = d->findChild<QTextEdit*>(QStringLiteral("feedbackDescription"))) {
                text->setFocus();
                QInputMethodEvent commit;
                commit.setCommitString(QStringLiteral("打开二维地图后影像只占一角。"));
                QCoreApplication::sendEvent(text, &commit);
            }
            const QPointer<FeedbackDialog> dialog(d);
            QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("feedbackSend")), Qt::LeftButton);
            // Sent, the dialog closes itself; a send that never ends must not hold the walk.
            if (!QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }, 60000) && dialog)
                dialog->reject();
        });
        QTest::mouseClick(railButton("railContact"), Qt::LeftButton);
        bool uploaded = false;
        for (qsizetype i = before; i < server.requests.size(); ++i)
            uploaded = uploaded || (server.requests[i].method == "POST" && server.requests[i].target.startsWith("/feedback"));
        EXPECT_TRUE(uploaded);
        ASSERT_FALSE(prompts.asked.isEmpty());
        EXPECT_EQ(prompts.asked.last().title, QStringLiteral("反馈已提交"));
        EXPECT_TRUE(prompts.asked.last().text.contains(QStringLiteral("FB-0001")));
    }

    // ---- 8. the window closes while a second project waits for its run, after the question ----
    {
        SCOPED_TRACE("step 8: closing");
        const QString second = QStringLiteral("第二工程");
        const QString secondDir = scratch.path() + QLatin1Char('/') + second;
        ProjectSession* s2 = createProject(child<QToolButton>(parts().titleBar(), "newTabButton"), second);
        ASSERT_NE(s2, nullptr);
        ASSERT_EQ(parts().tabBar()->count(), 3);
        EXPECT_EQ(parts().tabBar()->tabText(2), second);
        EXPECT_EQ(parts().currentSession(), s2);

        // The first project runs again, slowly; the second one then has to wait.
        EnvGuard slow({{"CORVA_RUN_MS", "20000"}});
        ProjectSession* s1 = parts().sessionManager()->findByPath(firstDir);
        ASSERT_NE(s1, nullptr);
        clickTab(1);
        QTest::mouseClick(parts().iconRail()->runButton, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return s1->state() == ProjectSession::Running; }, 30000));
        clickTab(2);
        QTest::mouseClick(parts().iconRail()->runButton, Qt::LeftButton);
        EXPECT_EQ(s2->state(), ProjectSession::Queued);
        EXPECT_EQ(parts().iconRail()->runButton->text(), QStringLiteral("排队中"));
        EXPECT_EQ(parts().tabBar()->tabText(2), second + sessionTabLook(ProjectSession::Queued).marker);
        screenshot(QStringLiteral("second-queued"));

        // Back on the start page both projects are listed (opened within one minute, they
        // share their time and may come in either order).
        clickTab(0);
        EXPECT_EQ(parts().projectStack()->currentWidget(), parts().startPage());
        QListWidget* recent = parts().startPage()->recentList;
        ASSERT_EQ(recent->count(), 2);
        const QSet<QString> listed{recent->item(0)->data(Qt::UserRole).toString(),
                                   recent->item(1)->data(Qt::UserRole).toString()};
        EXPECT_EQ(listed, (QSet<QString>{firstDir, secondDir}));
        screenshot(QStringLiteral("two-projects"));

        // The first answer keeps the window; the second one closes it.
        prompts.buttons.enqueue(QMessageBox::No);
        QTest::mouseClick(child<QToolButton>(parts().titleBar(), "winClose"), Qt::LeftButton);
        ASSERT_GE(prompts.count(QStringLiteral("question")), 1);
        EXPECT_EQ(prompts.asked.last().text, QStringLiteral("仍有任务在运行或排队，退出将全部停止。确定退出吗？"));
        EXPECT_TRUE(shell->isVisible());
        EXPECT_EQ(s1->state(), ProjectSession::Running);

        prompts.buttons.enqueue(QMessageBox::Yes);
        QTest::mouseClick(child<QToolButton>(parts().titleBar(), "winClose"), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shell->isVisible(); }, 30000));
        EXPECT_TRUE(waitUntil([&] { return s1->state() != ProjectSession::Running; }, 30000));
        EXPECT_EQ(s2->state(), ProjectSession::Idle);  // never started, no longer waiting
        ProjectRecord reloaded;
        ASSERT_TRUE(reloaded.load(firstDir));
        EXPECT_EQ(reloaded.images.size(), photoCount);
        // The window waited for the stopped engine: the project holds the run's last state.
        EXPECT_EQ(reloaded.lastRunState, QStringLiteral("cancelled"));
        ASSERT_TRUE(reloaded.load(secondDir));
        EXPECT_EQ(reloaded.images.size(), photoCount);
    }

    // ---- 9. the studio opened again: the first project's card tells how its run ended ----
    {
        SCOPED_TRACE("step 9: reopening");
        shell.reset();
        shell = std::make_unique<AppShell>();
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get(), 30000));
        auto* recent = shell->findChild<QListWidget*>(QStringLiteral("recentList"));
        ASSERT_NE(recent, nullptr);
        QString firstCard;
        for (int i = 0; i < recent->count(); ++i)
            if (recent->item(i)->data(Qt::UserRole).toString() == firstDir)
                firstCard = recent->item(i)->text();
        EXPECT_FALSE(firstCard.isEmpty());
        EXPECT_FALSE(firstCard.contains(QStringLiteral("运行中"))) << firstCard.toStdString();
        EXPECT_TRUE(firstCard.contains(QStringLiteral("状态：已取消"))) << firstCard.toStdString();
        // The second project waited in the queue when the window closed; it is not waiting now.
        QString secondCard;
        for (int i = 0; i < recent->count(); ++i)
            if (recent->item(i)->data(Qt::UserRole).toString() == scratch.path() + QStringLiteral("/第二工程"))
                secondCard = recent->item(i)->text();
        EXPECT_FALSE(secondCard.isEmpty());
        EXPECT_FALSE(secondCard.contains(QStringLiteral("排队中"))) << secondCard.toStdString();
        screenshot(QStringLiteral("reopened"));
    }
}

} // namespace
