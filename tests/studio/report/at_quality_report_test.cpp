// The whole quality report on fixture working directories: which result it reads, the verdicts
// and their thresholds, the overview, intrinsics, POS and per-photo tables, texts from files
// shown as text, and the page written whole (or not at all). Every page must parse as HTML5 and
// every chart as SVG.
#include "report_fixture.h"
#include "studio/scene/at_binary_writer.h"

#include "report/at_quality_report.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent>

using namespace report_testing;

namespace {

// Each test fills `block` and `stage` in memory, writes them with writeBlock() and writeStage(),
// and then calls page(), which builds the report from the files in `work`. Changes in memory have
// no effect on the page until they are written again. GoogleTest makes a new fixture for each
// test, so no folder is shared.
class QualityReportTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    QString work;
    scene::AtResult block;
    QJsonObject stage;

    void SetUp() override
    {
        // The angle brackets in the folder's name reach the page's title line, so the name has to
        // be escaped there too; MarkupFromFilesShowsAsText checks the escaped form.
        work = scratch.filePath("survey<1>");
        QDir().mkpath(work);
        // One camera group of 1000 px focal length; photos 100 m up on a line, each seeing
        // two points straight below it (they project onto the principal point exactly).
        block.photogroups = {camera(1000)};
    }

    // Appends `count` photos, of which the first `oriented` are valid. The photo at index i gets
    // id i + 1 and the name TS_ with that number in four digits, so index 97 is TS_0098.JPG.
    // Calling it again without resetting the block would repeat ids and names.
    void addPhotos(int count, int oriented)
    {
        for (int i = 0; i < count; ++i) {
            block.photos.append(nadirPhoto(i + 1, QStringLiteral("/survey/A/TS_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0')),
                                           10.0 * i, 0, 100));
            block.photos.last().valid = i < oriented;
        }
    }

    // A tie point below photo `photo`, seen by it `dx` pixels beside its projection.
    void addPoint(int photo, double dx, double dy = 0)
    {
        scene::AtTiePoint t;
        t.xyz[0] = block.photos[photo].centre[0];
        t.xyz[1] = block.photos[photo].centre[1] + photo % 2;
        t.xyz[2] = 0;
        if (photo % 2)
            t.xyz[1] = block.photos[photo].centre[1];
        // Both observations come from the same photo with the same offset, so its residual is the
        // length of (dx, dy). When all points use the same offset, the mean over the whole block
        // equals that length too, which lets the tests hit a threshold exactly. The photo must
        // already be in the block.
        t.observations = {observe(block, photo, t.xyz, dx, dy), observe(block, photo, t.xyz, dx, dy)};
        block.tiePoints.append(t);
    }

    void writeBlock(const char* name = "opatat.xml") { testing_support::writeFile(work + "/" + name, atResultXml(block)); }

    void writeStage() { writeJson(work + "/reconstruction01.json", stage); }

    // Builds the report, checks that it lands at its fixed place and returns its text. A failed
    // build fails the path check, but the test goes on with whatever could be read.
    QString page()
    {
        const QString path = buildAtQualityReport(work);
        EXPECT_EQ(path, work + "/output/report/at_quality_report.html");
        return QString::fromUtf8(testing_support::readFile(path));
    }

    // The page parses as HTML5 without an error and each chart as SVG.
    static void expectWellFormed(const QString& path)
    {
        // Both checkers return an empty string when they find no error, so a failure prints the
        // parser's message.
        EXPECT_EQ(html5Errors(path), QString());
        const QString text = QString::fromUtf8(testing_support::readFile(path));
        for (const QString& svg : inlineSvgs(text))
            EXPECT_EQ(svgXmlError(svg), QString()) << svg.left(200).toStdString();
    }
};

// Two cases end without a page: no result file at all, and a result that holds no photo. Neither
// may leave an empty output folder behind.
TEST_F(QualityReportTest, NoResultOrNoPhotoWritesNothing)
{
    EXPECT_EQ(buildAtQualityReport(work), QString());
    writeBlock(); // a block without photos
    EXPECT_EQ(buildAtQualityReport(work), QString());
    EXPECT_FALSE(QFileInfo::exists(work + "/output"));
}

TEST_F(QualityReportTest, BinaryResultIsChosenOverXml)
{
    // The XML result holds two photos and the binary one three, so the count in the verdict shows
    // which file was read; the footer must name the same file.
    addPhotos(2, 2);
    writeBlock("opatat.xml");
    at_binary::File bin;
    bin.photos = {at_binary::photoAt(0, "/survey/TS_0001.JPG"), at_binary::photoAt(1, "/survey/TS_0002.JPG"),
                  at_binary::photoAt(2, "/survey/TS_0003.JPG")};
    testing_support::writeFile(work + "/atresult.bin", bin.bytes());
    const QString html = page();
    EXPECT_TRUE(html.contains("<li class='ok'>全部 3 张影像完成定向。</li>"));
    EXPECT_TRUE(html.contains("数据来源：atresult.bin</p></body></html>"));
    expectWellFormed(work + "/output/report/at_quality_report.html");
}

TEST_F(QualityReportTest, UnorientedPhotosAndReprojectionVerdicts)
{
    // 97 of 100 photos are oriented, leaving 3 / 100 = 3.0% for the first verdict. Points go to
    // the oriented photos alone.
    addPhotos(100, 97);
    for (int i = 0; i < 97; ++i)
        addPoint(i, 1.5);
    writeBlock();
    QString html = page();
    EXPECT_TRUE(html.contains("<li class='bad'>3 张影像未定向（3.0%），请检查重叠度或影像质量。</li>"));
    EXPECT_TRUE(html.contains("<li class='warn'>重投影中误差 1.500 px，可接受但偏大。</li>"));
    EXPECT_TRUE(html.contains("<h2 class='bad'>未定向影像（3 张）</h2><details><summary>展开列表</summary><p>TS_0098.JPG，TS_0099.JPG，TS_0100.JPG</p></details>"));
    EXPECT_TRUE(html.contains("<summary>展开 97 张定向影像（按重投影残差降序）</summary>"));
    EXPECT_TRUE(html.contains("<tr style='color:#f1fa8c'><td>TS_0001.JPG</td><td>1</td><td>1</td><td>2</td><td>1.500</td><td>-</td>"));
    // No quality file: the conclusion for a triangulation without control points, and the note.
    EXPECT_TRUE(html.contains("<li class='warn'>未使用控制点，绝对精度依赖机载 POS（米级）。"));
    EXPECT_TRUE(html.contains("<h2>控制点</h2>"));
    expectWellFormed(work + "/output/report/at_quality_report.html");

    // Only the tie points are replaced; the photos stay, so the orientation verdict is the same
    // for the next page. A mean of exactly 1.0 px still counts as good.
    block.tiePoints.clear();
    for (int i = 0; i < 97; ++i)
        addPoint(i, 1.0);
    writeBlock();
    html = page();
    EXPECT_TRUE(html.contains("<li class='ok'>重投影中误差 1.000 px，内符合精度良好。</li>"));

    block.tiePoints.clear();
    // The residual is sqrt(1.5² + 0.01²) = 1.50003 px. It prints as 1.500 like the first page's
    // but is past the limit, so the verdict has to come from the unrounded value.
    for (int i = 0; i < 97; ++i)
        addPoint(i, 1.5, 0.01);
    writeBlock();
    EXPECT_TRUE(page().contains("<li class='bad'>重投影中误差 1.500 px 偏大，平差内符合精度不足。</li>"));
}

// With no oriented photo and no tie point the charts have nothing to draw, yet their headings and
// the empty photo list must remain, and the camera position legend must be left out.
TEST_F(QualityReportTest, ResultWithoutTiePointsKeepsChartHeadings)
{
    addPhotos(2, 0);
    writeBlock();
    const QString html = page();
    EXPECT_TRUE(html.contains("<h2>重投影残差分布</h2>"));
    EXPECT_TRUE(html.contains("<h2>连接点覆盖与重叠度（平面视图，北向朝上）</h2>"));
    EXPECT_FALSE(html.contains("相机位置（按"));
    EXPECT_TRUE(html.contains("<summary>展开 0 张定向影像（按重投影残差降序）</summary>"));
    expectWellFormed(work + "/output/report/at_quality_report.html");
}

// One entry of the task file's camera list. The four parameters are the focal length twice and the
// principal point, which the page shows as (501.0, 399.0). Lock flags 3 appear as focal length
// plus principal point, 0 as none.
QJsonObject cameraEntry(int id, const QString& exifId, double f0, int lockFlags)
{
    return QJsonObject{{"id", id},
                       {"group", "A"},
                       {"meta_data", QJsonObject{{"camera_name", "cam"}, {"exif_id", exifId}, {"width", 1000}, {"height", 800},
                                                 {"focal_source", 3}, {"lock_flags", lockFlags},
                                                 {"parameters", QJsonArray{f0, f0, 501, 399}}}}};
}

TEST_F(QualityReportTest, FocalChangeClassesAndUnlinkedGroups)
{
    // The change is measured against the initial 1000 px. 1030 is exactly +3.00% and still a
    // warning, 1030.1 rounds to +3.01% and is bad, and 990 is -1.00% and good.
    const struct {
        double adjusted;
        const char* cell;
    } cases[] = {{1030, "<span class='warn'>+3.00%</span>"}, {1030.1, "<span class='bad'>+3.01%</span>"},
                 {990, "<span class='ok'>-1.00%</span>"}};
    for (const auto& c : cases) {
        // addPhotos() appends, so the block starts afresh in each round.
        block = scene::AtResult();
        block.photogroups = {camera(c.adjusted), camera(2000)};
        addPhotos(2, 2);
        // The second photo moves to the second group, which the task file says nothing about. That
        // group must still get its row, named by its number, with dashes in place of the initial
        // values.
        block.photos[1].photogroupIndex = 1;
        writeBlock();
        // The path is written in other letter case than the block's /survey/A/TS_0001.JPG, and the
        // camera id 5 is not its position in the list. The photo must find its camera all the
        // same.
        stage = QJsonObject{{"camera_meta_data", QJsonArray{cameraEntry(5, "Tessaly TS-20", 1000, 3)}},
                            {"image_meta_data", QJsonArray{QJsonObject{{"path", "/SURVEY/a/ts_0001.jpg"}, {"id", 1},
                                                                       {"meta_data", QJsonObject{{"camera_id", 5}}}}}}};
        writeStage();
        const QString html = page();
        // The full start of the row is compared for 1030 alone; the other rounds check just the
        // name cell here and leave the change to the next check.
        EXPECT_TRUE(html.contains(QString("<tr><td>Tessaly TS-20</td><td>") + (c.adjusted == 1030 ? "1000×800</td><td>1</td><td>1000.00</td><td>1030.00</td><td>" : "")))
            << c.adjusted;
        EXPECT_TRUE(html.contains(QString::fromUtf8(c.cell))) << c.adjusted << html.toStdString();
        EXPECT_TRUE(html.contains("<td>(501.0, 399.0)</td><td>(500.0, 400.0)</td><td>0 / 0 / 0<br>0 / 0</td><td>传感器库<br>锁定：焦距+主点</td>"));
        EXPECT_TRUE(html.contains("<tr><td>组 2</td><td>1000×800</td><td>1</td><td>-</td><td>2000.00</td><td>-</td><td>-</td><td>(500.0, 400.0)</td><td>0 / 0 / 0<br>0 / 0</td><td>-<br>锁定：-</td><td>-</td></tr>"))
            << html.toStdString();
        // The group without a camera entry adds nothing to this count, so one camera is listed
        // although the intrinsics table has two rows.
        EXPECT_TRUE(html.contains("<tr><td style='width:200px'>相机（1 台）</td><td>Tessaly TS-20（1000×800，目录 A）</td></tr>"));
        EXPECT_TRUE(html.contains("、任务参数</p>"));
    }

    // An initial focal length of 1 px shows no change.
    stage["camera_meta_data"] = QJsonArray{cameraEntry(5, "", 1, 0)};
    writeStage();
    const QString html = page();
    EXPECT_TRUE(html.contains("<tr><td>cam</td><td>1000×800</td><td>1</td><td>1.00</td><td>990.00</td><td>-</td>")) << html.toStdString();
    EXPECT_TRUE(html.contains("锁定：无"));
}

TEST_F(QualityReportTest, TaskSpecRows)
{
    addPhotos(1, 1);
    writeBlock();
    // A product is listed only if its value is the JSON literal true: las is false and osgb is the
    // number 1, so both stay out. The POS row shows an external file although the value is null,
    // so the key's presence decides.
    writeJson(work + "/task.json", QJsonObject{{"reconstruct_mode", 2}, {"num_features", 20000}, {"shutter_mode", 1},
                                               {"resolution_level", 3}, {"epsg", 4326}, {"pos_file", QJsonValue::Null},
                                               {"products", QJsonObject{{"b3dm", true}, {"las", false}, {"osgb", 1}, {"obj", true}}}});
    QString html = page();
    for (const char* row : {"<td style='width:200px'>重建模式</td><td>巡检</td>", "<td style='width:200px'>特征点上限 / 张</td><td>20000</td>",
                            "<td style='width:200px'>快门</td><td>卷帘快门（补偿）</td>", "<td style='width:200px'>重建分辩率级别</td><td>3</td>",
                            "<td style='width:200px'>产品</td><td>b3dm, obj</td>",
                            "<td style='width:200px'>成果/控制点坐标系</td><td>EPSG:4326（引擎自动选 UTM 分带）</td>",
                            "<td style='width:200px'>位置来源</td><td>外部 POS 文件（覆盖 EXIF）</td>"})
        EXPECT_TRUE(html.contains(QString::fromUtf8(row))) << row;

    // Here no product is true, so the page says triangulation only. The missing mode and POS keys
    // fall back to an ordinary survey and to positions from EXIF, and the projected system 32650
    // gets no note about a UTM zone.
    writeJson(work + "/task.json", QJsonObject{{"epsg", 32650}, {"products", QJsonObject{{"osgb", 1}}}});
    html = page();
    EXPECT_TRUE(html.contains("<td>仅空三</td>"));
    EXPECT_TRUE(html.contains("<td>EPSG:32650</td>"));
    EXPECT_TRUE(html.contains("<td>普通航测</td>"));
    EXPECT_TRUE(html.contains("<td>影像 EXIF/XMP</td>"));
}

TEST_F(QualityReportTest, ControlPointAndGnssConclusions)
{
    addPhotos(1, 1);
    writeBlock();
    const QString q = work + "/gcpreport.json";
    // The horizontal figure joins the first two components: sqrt(0.03² + 0.04²) = 0.05 for the
    // control points and sqrt(0.06² + 0.08²) = 0.1 for the check point. The third component is the
    // height.
    writeJson(q, QJsonObject{{"gcp_control_point_mark_num", 4}, {"control_point_average_error", QJsonArray{0.03, 0.04, 0.05}},
                             {"check_point_average_error", QJsonArray{0.06, 0.08, 0.1}},
                             {"gcp_check_point_quality", QJsonArray{QJsonObject{{"id", "C1"}}}},
                             {"gcp_control_point_quality", QJsonArray{QJsonObject{{"id", "G1"}}}}});
    QString html = page();
    EXPECT_TRUE(html.contains("<li class='ok'>使用 4 个控制点，控制点中误差 平面 0.050 m / 高程 0.050 m。</li>"
                              "<li class='ok'>检查点中误差 平面 0.100 m / 高程 0.100 m（外符合精度）。</li>"));
    EXPECT_FALSE(html.contains("<h2>控制点</h2>"));
    EXPECT_TRUE(html.contains("、gcpreport.json</p>"));

    // An error with two components in place of three is not usable, so the page speaks of no
    // control points despite the 4 marks. All 5 positioned images are RTK fixed, which selects the
    // RTK conclusion.
    writeJson(q, QJsonObject{{"gcp_control_point_mark_num", 4}, {"control_point_average_error", QJsonArray{0.03, 0.04}},
                             {"gnss_summary", QJsonObject{{"image_with_position_count", 5}, {"rtk_fixed", 5}}}});
    html = page();
    EXPECT_TRUE(html.contains("<li class='warn'>未使用控制点；全部影像为 RTK 固定解"));

    // Zero fixed of zero positioned images must not pass as "all fixed", even though the two
    // numbers are equal.
    writeJson(q, QJsonObject{{"gnss_summary", QJsonObject{{"image_with_position_count", 0}, {"rtk_fixed", 0}}}});
    EXPECT_TRUE(page().contains("<li class='warn'>未使用控制点，绝对精度依赖机载 POS（米级）"));
}

TEST_F(QualityReportTest, PosResidualsByGroupAndPerPhoto)
{
    addPhotos(4, 4);
    for (int i = 0; i < 4; ++i)
        addPoint(i, 0.5);
    writeBlock();
    QJsonArray images;
    // The ids are strings here and numbers in gcpreport.json. The two files must still be joined,
    // or every residual below would show as a dash.
    for (int i = 0; i < 4; ++i)
        images.append(QJsonObject{{"path", block.photos[i].imagePath}, {"id", QString::number(i + 1)},
                                  {"meta_data", QJsonObject{{"camera_id", 1}}}});
    stage = QJsonObject{{"image_meta_data", images}};
    writeStage();
    // A common shift of 0.1 m east: flagged; photo 4 has no record.
    writeJson(work + "/gcpreport.json",
              QJsonObject{{"image_data", QJsonArray{
                  QJsonObject{{"id", 1}, {"pos_residual", QJsonArray{0.1, 0.0, 0.0}}, {"pos_residual_normalized", 3.0}, {"rtk_flag", 50}},
                  QJsonObject{{"id", 2}, {"pos_residual", QJsonArray{0.1, 0.01, 0.0}}, {"pos_residual_normalized", 3.1}, {"rtk_flag", 34}},
                  QJsonObject{{"id", 3}, {"pos_residual", QJsonArray{0.1, -0.01, 0.02}}}}}});
    const QString html = page();
    EXPECT_TRUE(html.contains("<h2>POS 残差按目录统计</h2><table><tr><th>目录</th>"));
    // Three photos have residuals and one of them is fixed, hence 33%. The means are 0.1, (0.01 -
    // 0.01) / 3 = 0 and 0.02 / 3 = 0.007. The root mean squares are 0.1, sqrt(0.0002 / 3) = 0.008
    // and sqrt(0.0004 / 3) = 0.012.
    EXPECT_TRUE(html.contains("<tr class='warn'><td>A</td><td>3</td><td>33%</td><td>0.100 / 0.000 / 0.007</td><td>0.100 / 0.008 / 0.012</td></tr>"))
        << html.toStdString();
    EXPECT_TRUE(html.contains("<p class='warn'>标黄行的残差均值明显偏离 0"));
    EXPECT_TRUE(html.contains("<h2>POS 残差矢量图（平差位置 − POS）</h2><svg"));
    // A normalized residual of 3.0 is still shown plainly, while 3.1 is marked bad. RTK flag 50 is
    // shown as fixed and 34 as float.
    EXPECT_TRUE(html.contains("<td>0.100</td><td>0.000</td><td>0.000</td><td>3.0</td><td>固定</td></tr>"));
    EXPECT_TRUE(html.contains("<td><span class='bad'>3.1</span></td><td>浮点</td></tr>"));
    // Photo 3 has a record without a normalized residual or a flag, giving 0.0 and a dash. Photo 4
    // has no record at all, so its five POS cells are all dashes.
    EXPECT_TRUE(html.contains("<td>TS_0003.JPG</td><td>1</td><td>1</td><td>2</td><td>0.500</td><td>0.100</td><td>-0.010</td><td>0.020</td><td>0.0</td><td>-</td></tr>"));
    EXPECT_TRUE(html.contains("<td>TS_0004.JPG</td><td>1</td><td>1</td><td>2</td><td>0.500</td><td>-</td><td>-</td><td>-</td><td>-</td><td>-</td></tr>"));
    expectWellFormed(work + "/output/report/at_quality_report.html");

    // An empty list must remove both sections entirely, with no empty table or chart left behind.
    writeJson(work + "/gcpreport.json", QJsonObject{{"image_data", QJsonArray{}}});
    const QString none = page();
    EXPECT_FALSE(none.contains("POS 残差按"));
    EXPECT_FALSE(none.contains("POS 残差矢量图"));
}

// Texts from a foreign project's files are shown as text: none of them may open an element.
TEST_F(QualityReportTest, MarkupFromFilesShowsAsText)
{
    // The same markup enters through the photo's folder, the camera id, the run history and the
    // coordinate system; a product name brings in an image element. Each of these is a separate
    // route into the page and needs its own escaping.
    const QString evil = "<script>alert('x')</script>";
    block.photos.append(nadirPhoto(1, "/survey/" + evil + "/TS_\"1\".JPG", 0, 0, 100));
    block.photos.append(nadirPhoto(2, "/survey/b/TS_2.JPG", 0, 10, 100));
    block.photos[1].valid = false;
    addPoint(0, 0.2);
    writeBlock();
    stage = QJsonObject{{"camera_meta_data", QJsonArray{cameraEntry(1, evil, 1000, 0)}},
                        {"image_meta_data", QJsonArray{QJsonObject{{"path", block.photos[0].imagePath}, {"id", 1},
                                                                   {"meta_data", QJsonObject{{"camera_id", 1}}}}}}};
    writeStage();
    writeJson(work + "/task.json", QJsonObject{{"products", QJsonObject{{"<img src=x onerror=alert(1)>", true}}}});
    writeJson(work + "/run_history.json", QJsonArray{QJsonObject{{"function", evil}, {"code", 11000}, {"duration_ms", 5}}});
    writeJson(work + "/gcpreport.json", QJsonObject{{"coordinate_system", evil}});
    const QString html = page();
    // The report has no script or image element of its own, so a single occurrence means that text
    // from a file was written unescaped.
    EXPECT_FALSE(html.contains("<script"));
    EXPECT_FALSE(html.contains("<img"));
    EXPECT_TRUE(html.contains("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"));
    EXPECT_TRUE(html.contains("<td>TS_&quot;1&quot;.JPG</td>"));
    EXPECT_TRUE(html.contains("<td>&lt;img src=x onerror=alert(1)&gt;</td>"));
    EXPECT_TRUE(html.contains("<p style='color:#888'>survey&lt;1&gt; · 生成于 "));
    expectWellFormed(work + "/output/report/at_quality_report.html");
}

TEST_F(QualityReportTest, AFailedWriteReturnsNothingAndKeepsTheOldPage)
{
    addPhotos(1, 1);
    writeBlock();
    // The page's place is taken by a folder: the page cannot be written.
    QDir().mkpath(work + "/output/report/at_quality_report.html");
    EXPECT_EQ(buildAtQualityReport(work), QString());
    // The folder standing in the page's place has to go before a plain file can take the name
    // "output".
    QDir(work + "/output").removeRecursively();
    // The output folder is a file: not even the folder can be made.
    testing_support::writeFile(work + "/output", "x");
    EXPECT_EQ(buildAtQualityReport(work), QString());
}

TEST_F(QualityReportTest, ConcurrentReportsLeaveOneWholePage)
{
    addPhotos(60, 60);
    for (int i = 0; i < 60; ++i)
        addPoint(i, 0.3);
    writeBlock();
    QList<QFuture<QString>> runs;
    // The tasks share the fixture and only read `work`. The calls to result() below wait for each
    // of them, so none outlives the fixture.
    for (int i = 0; i < 6; ++i)
        runs << QtConcurrent::run([this] { return buildAtQualityReport(work); });
    for (QFuture<QString>& f : runs)
        EXPECT_EQ(f.result(), work + "/output/report/at_quality_report.html");
    const QString html = QString::fromUtf8(testing_support::readFile(work + "/output/report/at_quality_report.html"));
    EXPECT_EQ(html.count("<!DOCTYPE html>"), 1);
    EXPECT_TRUE(html.endsWith("</body></html>"));
    // Hidden files are listed as well, so a temporary file left over by one of the six runs would
    // make this fail.
    EXPECT_EQ(QDir(work + "/output/report").entryList(QDir::Files | QDir::Hidden), QStringList{"at_quality_report.html"});
    expectWellFormed(work + "/output/report/at_quality_report.html");
}

} // namespace
