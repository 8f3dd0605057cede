// The quality report of a real run: the sample flight through the project session, the real
// vorn-engine and the corva stand-in. The session writes the page after the run; it must hold
// the stand-in's block, parse as HTML5 with well-formed charts, and render in headless Chromium
// to a page that is not blank. The screenshot is kept in the build tree.
#include "report_fixture.h"
#include "studio/core/engine_run_support.h"

#include "core/project_session.h"
#include "report/at_quality_report.h"

#include "core/session_services.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace engine_client_testing;
using namespace report_testing;

namespace {

// Renders the page with Debian's headless Chromium to `png`. No address but the file is ever
// asked for: every host name resolves to nothing and background services are off.
bool renderWithChromium(const QString& page, const QString& png, const QString& profile, QString* output)
{
    QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        chromium = QStringLiteral("/usr/bin/chromium");
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                       QStringLiteral("--hide-scrollbars"), QStringLiteral("--no-first-run"),
                       QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                       QStringLiteral("--disable-sync"), QStringLiteral("--disable-extensions"),
                       QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND"), QStringLiteral("--user-data-dir=") + profile,
                       QStringLiteral("--window-size=1200,6000"), QStringLiteral("--screenshot=") + png,
                       QUrl::fromLocalFile(page).toString()});
    const bool finished = p.waitForFinished(240000);
    *output = QString::fromLocal8Bit(p.readAll()).right(2000);
    return finished && p.exitStatus() == QProcess::NormalExit && QFileInfo(png).size() > 0;
}

TEST(ReportSampleFlight, ARunLeavesAPageThatABrowserRenders)
{
    QTemporaryDir scratch;
    setEnginePath(testing_support::enginePath());
    ProjectRecord record = makeProject(scratch.filePath("sample"), "at");
    ASSERT_GE(record.images.size(), 30);

    SessionServices services;
    services.buildReport = buildAtQualityReport;
    ProjectSession session(record, services);
    QSignalSpy results(&session, &ProjectSession::resultsChanged);
    session.start();
    const QString w = record.workingDir();
    const QString page = w + "/output/report/at_quality_report.html";
    ASSERT_TRUE(waitUntil([&] { return session.log().contains("质量报告已生成：" + page); }, 240000))
        << session.log().join('\n').toStdString();
    EXPECT_EQ(session.state(), ProjectSession::Finished);

    const QString html = QString::fromUtf8(testing_support::readFile(page));
    EXPECT_TRUE(html.contains("<li class='ok'>全部 30 张影像完成定向。</li>")) << html.left(4000).toStdString();
    EXPECT_TRUE(html.contains("数据来源：kvat02.bin、gcpreport.json、任务参数</p>"));
    EXPECT_TRUE(html.contains("<h2>处理耗时</h2>"));
    EXPECT_TRUE(html.contains("<td>空三（特征/匹配/SfM）</td>"));
    EXPECT_TRUE(html.contains("<td>空三优化（平差/控制点）</td>"));
    EXPECT_TRUE(html.contains("<h2>相机位置（按架次着色）</h2>"));
    EXPECT_TRUE(html.contains("<h2>GNSS 先验</h2>"));
    EXPECT_EQ(html5Errors(page), QString());
    const QStringList charts = inlineSvgs(html);
    EXPECT_GE(charts.size(), 3);
    for (const QString& svg : charts)
        EXPECT_EQ(svgXmlError(svg), QString()) << svg.left(200).toStdString();

    const QString png = testing_support::binDir() + "/../test-scratch/report-sample-flight.png";
    QDir().mkpath(QFileInfo(png).absolutePath());
    QFile::remove(png);
    QFile::remove(png + ".html");
    QFile::copy(page, png + ".html"); // kept with the screenshot
    QString output;
    ASSERT_TRUE(renderWithChromium(page, png, scratch.filePath("chromium-profile"), &output)) << output.toStdString();
    const QImage shot(png);
    ASSERT_FALSE(shot.isNull());
    // Not blank: besides the page background there is text, the blue of the key figures and
    // the histogram, and the coverage map's colours.
    const QRgb background = qRgb(0x14, 0x16, 0x1a);
    qsizetype other = 0, blue = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y) & 0xFFFFFF;
            if (c != (background & 0xFFFFFF))
                ++other;
            if (qAbs(qRed(c) - 0x4c) < 12 && qAbs(qGreen(c) - 0x8d) < 12 && qAbs(qBlue(c) - 0xff) < 12)
                ++blue;
        }
    }
    EXPECT_GT(other, shot.width() * shot.height() / 20) << png.toStdString();
    EXPECT_GT(blue, 500) << png.toStdString();
}

} // namespace
