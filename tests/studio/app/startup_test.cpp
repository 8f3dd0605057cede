// Start-up: the build information of the real program and the drawn splash.
#include "support/test_paths.h"

#include "app/startup.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMovie>
#include <QPushButton>
#include <QProcess>
#include <QSplashScreen>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The expected bytes with their final newline. The text function, the program's output and the
// written file are all compared with this one value, so a change to the build information has to
// be made here too.
const QByteArray kBuildInfo = "channel=release\nversion=1.0.0\nui_commit=7852223\nbuild_date=2026-09-24\n";

QString studioPath()
{
    return testing_support::binDir() + QStringLiteral("/tessaly-studio");
}

// The exit code tells the outcomes apart: -1 stays when the program did not start or finish in
// time, -2 stands for a crash, and other values come from a normal exit. A test that expects 0
// therefore fails in the first two cases.
struct StudioRun {
    int exitCode = -1;
    QByteArray out;
};

StudioRun runStudio(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(studioPath(), args);
    StudioRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        // Waits for the killed process to end, so the QProcess is not destroyed while its program
        // is still running.
        p.waitForFinished();
        return r;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -2
    // instead.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    // Only standard output is compared; warnings that Qt writes to standard error do not disturb
    // the result.
    r.out = p.readAllStandardOutput();
    return r;
}

TEST(BuildInfo, TextIsTheFourLinesInOrder)
{
    EXPECT_EQ(buildInfoText().toUtf8(), kBuildInfo);
}

TEST(BuildInfo, ProgramPrintsItAndExitsWithoutAWindow)
{
    // No display at all: the answer must not need one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The xcb platform is named on purpose: without a display it aborts the program as soon as a
    // GUI application object is created. An exit code of 0 therefore shows that the answer came
    // before that point, even if the caller's environment asked for another platform.
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const StudioRun r = runStudio({QStringLiteral("--build-info")}, env);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBuildInfo);
}

TEST(BuildInfo, SecondArgumentGetsTheSameBytesReplacingItsContent)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/info.txt");
    // The old content is much longer than the answer, so a write that did not cut the file first
    // would leave a tail of x characters and fail the comparison.
    ASSERT_TRUE(testing_support::writeFile(file, QByteArray(500, 'x')));
    const StudioRun r = runStudio({QStringLiteral("--build-info"), file, QStringLiteral("ignored")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBuildInfo);
    EXPECT_EQ(testing_support::readFile(file), kBuildInfo);

    // A file that cannot be written is skipped; the answer and the exit code stay.
    const StudioRun unwritable = runStudio({QStringLiteral("--build-info"), dir.path() + QStringLiteral("/no/such/dir/x")});
    EXPECT_EQ(unwritable.exitCode, 0);
    EXPECT_EQ(unwritable.out, kBuildInfo);
}

TEST(BuildInfo, OtherSpellingsAndPositionsStartTheStudio)
{
    // The option counts only in exactly this spelling and only as the first argument; in both
    // cases here the program starts normally.
    for (const QStringList& args : {QStringList{QStringLiteral("--BUILD-INFO")},
                                    QStringList{QStringLiteral("x"), QStringLiteral("--build-info")}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QTemporaryDir data;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A new data folder for each run keeps the user's own project list out of the test. The
        // database can then exist only if this studio created it.
        env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), data.path() + QStringLiteral("/config"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(studioPath(), args);
        ASSERT_TRUE(p.waitForStarted(30000));
        // The started studio shows its start page, which opens the recent-projects database.
        const QString db = data.path() + QStringLiteral("/Tessaly/projects.db");
        // The wait also ends when the process dies, so an early crash does not use up the whole
        // two minutes; the check below then fails because the file is missing.
        const bool started =
            QTest::qWaitFor([&] { return QFileInfo::exists(db) || p.state() == QProcess::NotRunning; }, 120000);
        EXPECT_TRUE(started && QFileInfo::exists(db));
        // A program that had answered the option would have exited by now.
        EXPECT_EQ(p.state(), QProcess::Running);
        EXPECT_FALSE(p.readAllStandardOutput().contains("channel="));
        p.kill();
        p.waitForFinished(30000);
    }
}

TEST(Splash, WithoutAnimationItIsTheDrawnPicture)
{
    // A precondition: with an animation file beside the test program, the drawn picture would not
    // be what is tested.
    ASSERT_FALSE(QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/logo-animation.gif")));
    // A value that is not null on purpose and is never dereferenced here. Starting from nullptr,
    // the test could not tell whether createSplash() had set the pointer.
    QMovie* movie = reinterpret_cast<QMovie*>(0x1);
    QSplashScreen* splash = createSplash(&movie);
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(movie, nullptr);
    const QImage image = splash->pixmap().toImage();
    EXPECT_EQ(image.size(), QSize(520, 300));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0x1a, 0x1c, 0x22));
    delete splash;

    // The logo, the name and the starting line are drawn where the picture puts them.
    const QImage drawn = drawnSplashImage();
    // Looks for any pixel that differs from the background in rows y0 up to but not including y1.
    // Checking bands rather than exact pixels keeps the test independent of the fonts installed.
    auto differsInRow = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (drawn.pixelColor(x, y) != QColor(0x1a, 0x1c, 0x22))
                    return true;
        return false;
    };
    EXPECT_TRUE(differsInRow(60, 132));   // logo
    EXPECT_TRUE(differsInRow(178, 202));  // "Tessaly"
    EXPECT_TRUE(differsInRow(252, 268));  // "正在启动…"
    // The empty band at the top shows that the three hits above come from separate drawings and
    // not from a wrong background.
    EXPECT_FALSE(differsInRow(0, 50));
}

TEST(QtTexts, StandardButtonsAndMessageBoxesSpeakChinese)
{
    // Installed before the boxes below are built, so that their button texts are looked up in the
    // Chinese catalogue.
    ASSERT_TRUE(installQtTranslations());
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes | QDialogButtonBox::No);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    // Only the character is looked for, because the translated text may also carry a keyboard
    // mnemonic.
    EXPECT_TRUE(box.button(QDialogButtonBox::Yes)->text().contains(QStringLiteral("是")))
        << box.button(QDialogButtonBox::Yes)->text().toStdString();
    EXPECT_TRUE(box.button(QDialogButtonBox::No)->text().contains(QStringLiteral("否")))
        << box.button(QDialogButtonBox::No)->text().toStdString();
    QMessageBox question(QMessageBox::Question, QStringLiteral("退出"), QStringLiteral("确定退出吗？"),
                         QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(question.button(QMessageBox::Yes)->text().contains(QStringLiteral("是")));
    // Qt's own texts beyond the buttons come from the same catalogue.
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
}

} // namespace
