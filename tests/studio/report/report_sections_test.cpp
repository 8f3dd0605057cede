// The report's text helpers, its input readers, the GNSS and control-point sections and the
// processing-time table, each on small inputs written for the case.
#include "report_fixture.h"

#include "report/report_gnss.h"
#include "report/report_inputs.h"
#include "report/report_text.h"
#include "report/report_times.h"

#include "common/task_files.h"
#include "scene/image_path_key.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace report_testing;

namespace {

// Text that is not valid JSON, or whose top level is an array, gives an empty object without any
// error. A slip in a literal therefore shows up as a failed expectation further on.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(ReportText, EscapeCoversMarkupAndBothQuotes)
{
    EXPECT_EQ(htmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    // Text that already looks like an entity is escaped again, so the function must be applied
    // exactly once to each raw string.
    EXPECT_EQ(htmlEscape("&amp;"), "&amp;amp;");
    EXPECT_EQ(htmlEscape("相机 TS-20"), "相机 TS-20");
}

TEST(ReportText, CodeLabels)
{
    EXPECT_EQ(focalSourceLabel(1), "XMP 预标定");
    EXPECT_EQ(focalSourceLabel(5), "默认估计");
    EXPECT_EQ(focalSourceLabel(9), "未知");
    EXPECT_EQ(lockFlagsLabel(0), "无");
    // The flags are bits: 1 for focal length, 2 for principal point, 4 for distortion. So 3 joins
    // the first two names and 5 the first and the last.
    EXPECT_EQ(lockFlagsLabel(3), "焦距+主点");
    EXPECT_EQ(lockFlagsLabel(5), "焦距+畸变");
    // Only a value of 0 reads as none locked; a value with no known bit gives an empty label.
    EXPECT_EQ(lockFlagsLabel(8), "");
    EXPECT_EQ(shortRtkFlagLabel(50), "固定");
    EXPECT_EQ(shortRtkFlagLabel(0), "无 RTK");
    // -1 is the value of a record without the flag and is kept apart from 0, which states that
    // there was no RTK.
    EXPECT_EQ(shortRtkFlagLabel(-1), "-");
    QStringList items;
    addConclusionItem(items, "ok", "x");
    EXPECT_EQ(items, QStringList{"<li class='ok'>x</li>"});
    QString block;
    // The caption is passed before the value, but the value is printed first, in bold.
    kpiSpanHtml(block, "连接点", "12");
    EXPECT_EQ(block, "<span class='kpi'><b>12</b>连接点</span>");
}

TEST(ReportInputs, JsonFilesReadAsTheirTypeOrEmpty)
{
    QTemporaryDir dir;
    const QString object = dir.filePath("o.json"), array = dir.filePath("a.json"), scrambled = dir.filePath("s.json");
    testing_support::writeFile(object, "{\"a\": 1}");
    testing_support::writeFile(array, "[1, 2]");
    // The scrambled file is read back below by the same function as the plain one, so callers need
    // not know which form a file has.
    ASSERT_TRUE(writeScrambledJson(scrambled, QJsonDocument(parse("{\"b\": 2}"))));
    EXPECT_EQ(readJsonObjectFile(object).value("a").toInt(), 1);
    // The wrong top-level type is treated like a missing file: the caller gets an empty value and
    // no error.
    EXPECT_TRUE(readJsonObjectFile(array).isEmpty());
    EXPECT_EQ(readJsonObjectFile(scrambled).value("b").toInt(), 2);
    EXPECT_EQ(readJsonArrayFile(array).size(), 2);
    EXPECT_TRUE(readJsonArrayFile(object).isEmpty()); // a history holding an object
    EXPECT_TRUE(readJsonArrayFile(dir.filePath("missing.json")).isEmpty());
}

// Input for the camera and residual tests. Two cameras share id 1, image ids come both as a number
// and as a string, one image names a camera that is not listed, and one has an empty path. In the
// raw string "\\" reaches the JSON parser as it stands and is read as one backslash.
const char kStageFile[] = R"({
  "camera_meta_data": [
    {"id": 1, "group": "A", "meta_data": {"camera_name": "cam", "exif_id": "Tessaly TS-20", "width": 1368,
     "height": 912, "focal_source": 3, "lock_flags": 5, "parameters": [1000, 1002, 684, 456]}},
    {"id": 1, "group": "B", "meta_data": {"exif_id": "later"}}
  ],
  "image_meta_data": [
    {"path": "D:\\Flight\\TS_0001.JPG", "id": 17, "meta_data": {"camera_id": 1}},
    {"path": "/flight/TS_0002.JPG", "id": "a2", "meta_data": {"camera_id": 2}},
    {"path": "", "id": 3}
  ]
})";

TEST(ReportInputs, CameraMetaFillsParametersAndIndexesImages)
{
    QTemporaryDir dir;
    testing_support::writeFile(dir.filePath("reconstruction01.json"), kStageFile);
    const CameraMeta meta = readCameraMeta(dir.filePath("reconstruction01.json"));
    ASSERT_EQ(meta.cameraById.size(), 1);
    const CameraMetaEntry c = meta.cameraById.value(1);
    EXPECT_EQ(c.exifId, "later"); // the later element of the same id replaces the earlier
    EXPECT_EQ(c.group, "B");
    // The later element replaces the whole entry and is not merged into it: the four parameters of
    // the first camera are gone and all nine are zero.
    EXPECT_EQ(c.parameters, QList<double>(9, 0));

    // Gives the second camera id 4 so that both entries survive. The search text includes the
    // group, which leaves the first camera and the image ids untouched.
    testing_support::writeFile(dir.filePath("one.json"), QByteArray(kStageFile).replace("\"id\": 1, \"group\": \"B\"", "\"id\": 4, \"group\": \"B\""));
    const CameraMeta two = readCameraMeta(dir.filePath("one.json"));
    const CameraMetaEntry first = two.cameraById.value(1);
    // The file gives four parameters; the list is filled with zeros up to its fixed length of
    // nine.
    EXPECT_EQ(first.parameters, (QList<double>{1000, 1002, 684, 456, 0, 0, 0, 0, 0}));
    EXPECT_EQ(first.width, 1368);
    EXPECT_EQ(first.focalSource, 3);
    EXPECT_EQ(first.lockFlags, 5);
    EXPECT_EQ(first.cameraName, "cam");
    // The stored path has backslashes and capitals, the query slashes and small letters; both must
    // yield the same key.
    EXPECT_EQ(two.cameraIdByImage.value(scene::imagePathKey("d:/flight/ts_0001.jpg")), 1);
    // Ids are kept as text, so the number 17 in the file is found under "17".
    EXPECT_EQ(two.pathByImageId.value("17"), "D:\\Flight\\TS_0001.JPG");
    EXPECT_EQ(two.pathByImageId.value("a2"), "/flight/TS_0002.JPG");
    EXPECT_EQ(two.pathByImageId.size(), 2); // the element without a path is skipped
    EXPECT_TRUE(readCameraMeta(dir.filePath("missing.json")).json.isEmpty());
}

TEST(ReportInputs, PosResidualsMatchByImageIdAndPathKey)
{
    QTemporaryDir dir;
    testing_support::writeFile(dir.filePath("s.json"), kStageFile);
    const CameraMeta meta = readCameraMeta(dir.filePath("s.json"));
    // Of four records one photo remains. "17" and 17 name the same image, "a2" has two components
    // instead of three, and 99 has no path in the stage file.
    const QJsonObject quality = parse(R"({"image_data": [
        {"id": "17", "pos_residual": [1, 2, 3], "pos_residual_normalized": 0.5, "rtk_flag": 50},
        {"id": 17, "pos_residual": [0.1, 0.2, 0.3]},
        {"id": "a2", "pos_residual": [1, 2]},
        {"id": 99, "pos_residual": [1, 2, 3]}
    ]})");
    const QHash<QString, ImagePosResidual> residuals = readImagePosResiduals(quality, meta);
    ASSERT_EQ(residuals.size(), 1);
    const ImagePosResidual r = residuals.value(scene::imagePathKey("d:/FLIGHT/ts_0001.JPG"));
    EXPECT_EQ(r.residual[0], 0.1); // the later record for the photo wins
    EXPECT_EQ(r.residual[2], 0.3);
    // The earlier record had 0.5 and 50 here. The later one lacks both fields and gets the
    // defaults, so records are replaced whole.
    EXPECT_EQ(r.normalized, 0);
    EXPECT_EQ(r.rtkFlag, -1);
}

TEST(ReportGnss, EmptyQualityFileGivesNothing)
{
    EXPECT_EQ(gnssAndGcpSectionsHtml(QJsonObject(), CameraMeta()), QString());
}

TEST(ReportGnss, VerdictFollowsTheNormalisedResidual)
{
    // Each limit is tested on its edge: 3.0 is still merely optimistic while 3.01 is clearly so,
    // and 1.5 and 0.2 both still count as agreement. The last summary has no normalised residual
    // at all and is judged as 0.
    const struct {
        const char* summary;
        const char* verdict;
    } cases[] = {
        {R"({"normalized_residual_rms": 3.0})", "先验 σ 偏乐观：实际差值约为声明精度的 3.0 倍。"},
        {R"({"normalized_residual_rms": 3.01})", "先验 σ 明显偏乐观"},
        {R"({"normalized_residual_rms": 1.5})", "先验 σ 与平差结果基本相符。"},
        {R"({"normalized_residual_rms": 0.2})", "先验 σ 与平差结果基本相符。"},
        {R"({"normalized_residual_rms": 0.19})", "先验 σ 偏悲观或 POS 约束过强"},
        {R"({"rtk_fixed": 3})", "先验 σ 偏悲观或 POS 约束过强"},
    };
    for (const auto& c : cases) {
        QJsonObject q;
        q.insert("gnss_summary", parse(c.summary));
        const QString html = gnssAndGcpSectionsHtml(q, CameraMeta());
        // The opening tag is part of the search, so the verdict has to begin its own paragraph.
        EXPECT_TRUE(html.contains(QStringLiteral("<p>") + QString::fromUtf8(c.verdict))) << c.summary << html.toStdString();
    }
    // A missing residual is also printed as 0.00 in the table, in line with the verdict it
    // receives.
    QJsonObject q;
    q.insert("gnss_summary", parse(R"({"rtk_fixed": 3})"));
    EXPECT_TRUE(gnssAndGcpSectionsHtml(q, CameraMeta()).contains("<td>归一化残差 RMS（残差/σ）</td><td>0.00</td>"));
}

TEST(ReportGnss, PriorTableSourcesAndSuspiciousImages)
{
    CameraMeta meta;
    // Only image 17 has a path. It is listed by file name without the folder, while the id without
    // a path is shown itself and so has to be escaped.
    meta.pathByImageId.insert("17", "/flight/TS_0017.JPG");
    const QJsonObject q = parse(R"({
        "image_pose_error": [0.01, 0.02, 0.034],
        "gnss_summary": {"image_with_position_count": 30, "rtk_fixed": 28, "rtk_float": 2,
            "sigma_median": [0.02, 0.02, 0.05],
            "sigma_source": {"measured_std": 20, "vendor_accuracy": 0, "pos_file": 10},
            "normalized_residual_rms": 1.0, "suspicious_count": 2,
            "suspicious_images": [{"id": 17, "normalized_residual": 4.26}, {"id": "<b>x</b>", "normalized_residual": 3.5}]},
        "coordinate_system": "CGCS2000 <3>"
    })");
    const QString html = gnssAndGcpSectionsHtml(q, meta);
    EXPECT_TRUE(html.startsWith("<h2>POS 差值</h2><p>平差后相机位置与 POS 的均方根差（米）：东 0.010，北 0.020，高 0.034</p>"));
    // The summary has no entry for the last two counts, and they are printed as 0.
    EXPECT_TRUE(html.contains("<td>28 / 2 / 0 / 0</td>"));
    EXPECT_TRUE(html.contains("<td>0.020 / 0.020 / 0.050</td>"));
    // The source with a count of zero is left out of the row instead of being printed as 0.
    EXPECT_TRUE(html.contains("<tr><td>σ 来源</td><td>XMP 实测 20，外部 POS 10</td></tr>"));
    EXPECT_TRUE(html.contains("<p><b>与先验不符的影像：</b>TS_0017.JPG（4.3σ），&lt;b&gt;x&lt;/b&gt;（3.5σ）</p>")) << html.toStdString();
    EXPECT_TRUE(html.endsWith("<p>控制点坐标系：CGCS2000 &lt;3&gt;</p>"));

    // This copy is changed without touching `q`. When all sources are zero the whole row
    // disappears, not just its entries.
    QJsonObject zeros = q;
    zeros.insert("gnss_summary", parse(R"({"sigma_source": {"measured_std": 0, "default": 0}})"));
    EXPECT_FALSE(gnssAndGcpSectionsHtml(zeros, meta).contains("σ 来源"));
}

TEST(ReportGnss, PointTablesAndRmsLines)
{
    // G1 is complete. The second point has no height error and no reprojection error, and the
    // check points have an average but an empty list.
    const QJsonObject q = parse(R"({
        "gcp_control_point_quality": [
            {"id": "G1", "observation_count": 5, "image_count": 4, "error": [0.003, -0.004, 0.01], "reprojection_error": 0.456},
            {"id": "G<2>", "observation_count": 2, "image_count": 2, "error": [0.1, 0.2]}],
        "gcp_check_point_quality": [],
        "check_point_average_error": [0.03, 0.04, 0.05]
    })");
    const QString table = gcpResidualTableHtml(q, "gcp_control_point_quality", "控制点残差");
    EXPECT_TRUE(table.startsWith("<h2>控制点残差</h2><table><tr><th>点名</th>"));
    // The plane error is the length of the east and north parts: the root of 0.003² + 0.004² is
    // 0.005.
    EXPECT_TRUE(table.contains("<tr><td>G1</td><td>5</td><td>4</td><td>0.003</td><td>-0.004</td><td>0.010</td><td>0.005</td><td>0.46</td></tr>"));
    // With only two error components the plane column stays "-" as well, although east and north
    // are known.
    EXPECT_TRUE(table.contains("<tr><td>G&lt;2&gt;</td><td>2</td><td>2</td><td>0.100</td><td>0.200</td><td>-</td><td>-</td><td>-</td></tr>"));
    EXPECT_EQ(gcpResidualTableHtml(q, "gcp_check_point_quality", "检查点残差"), QString());
    // The line adds the plane value itself, again from east and north: 0.03 and 0.04 give 0.05. An
    // absent key gives an empty string.
    EXPECT_EQ(gcpRmsLineHtml(q, "check_point_average_error", "检查点中误差"),
              "<p><b>检查点中误差（米）：</b>东 0.030，北 0.040，高 0.050，平面 0.050</p>");
    EXPECT_EQ(gcpRmsLineHtml(q, "control_point_average_error", "控制点中误差"), QString());
    const QString all = gnssAndGcpSectionsHtml(q, CameraMeta());
    // Table and average line are independent: the empty list drops the check-point table, while
    // the average is still printed.
    EXPECT_FALSE(all.contains("检查点残差"));
    EXPECT_TRUE(all.contains("检查点中误差"));
}

TEST(ReportTimes, DurationForms)
{
    // Rounding to whole seconds comes before the split into units, so 59500 ms becomes 60 s and
    // reads "1 min 0 s", never "60 s". From one hour on the seconds are dropped: 3661 s reads "1 h
    // 1 min".
    const struct {
        double ms;
        const char* text;
    } cases[] = {{0, "0 s"}, {59499, "59 s"}, {59500, "1 min 0 s"}, {3599499, "59 min 59 s"}, {3661000, "1 h 1 min"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatDuration(c.ms), QString::fromLatin1(c.text)) << c.ms;
}

// One record of the run history. In these tests code 11000 stands for success and other codes do
// not.
QJsonObject entry(const char* function, int code, double ms, const char* end = "2026-05-01T10:20:30")
{
    return QJsonObject{{"function", function}, {"code", code}, {"duration_ms", ms}, {"finished_at", end}};
}

TEST(ReportTimes, LatestSuccessPerStageInStageOrder)
{
    EXPECT_EQ(runHistoryTableHtml({}), QString());
    // A history holding only a failed run gives no table at all, just like an empty one.
    EXPECT_EQ(runHistoryTableHtml(QJsonArray{entry("at", 11001, 1000)}), QString());

    // Covers one case an entry: a stage listed out of order, a stage run twice, a failure, an
    // entry without a function name, and an unknown function with markup in its name and an end
    // time that is no date.
    const QJsonArray history{entry("export_xml", 11000, 2000), entry("at", 11000, 1000, "2026-05-01T09:00:00"),
                             entry("at", 11000, 61000), entry("r3d", 11036, 5), entry("", 1, 5),
                             entry("<img src=x onerror=alert(1)>", 11000, 1000, "yesterday")};
    const QString html = runHistoryTableHtml(history);
    // The run of 61 s replaces the earlier one of 1 s, and the stage moves ahead of the export
    // that precedes it in the history. The unknown function comes last under its escaped name,
    // with an empty cell for the unreadable time.
    EXPECT_TRUE(html.startsWith("<h2>处理耗时</h2><table><tr><th>阶段</th><th>耗时</th><th>完成时间</th></tr>"
                                "<tr><td>空三（特征/匹配/SfM）</td><td>1 min 1 s</td><td>2026-05-01 10:20</td></tr>"
                                "<tr><td>导出 XML</td><td>2 s</td><td>2026-05-01 10:20</td></tr>"
                                "<tr><td>&lt;img src=x onerror=alert(1)&gt;</td><td>1 s</td><td></td></tr>"))
        << html.toStdString();
    // The total adds the listed rows only: 61 + 2 + 1 = 64 s. The replaced run is not in it.
    EXPECT_TRUE(html.contains("<td><b>1 min 4 s</b></td>"));
    // Only the failed r3d run is counted; the entry without a function name is not, though its
    // code is no success either.
    EXPECT_TRUE(html.endsWith("<p style='color:#9aa'>历史上有 1 次阶段失败/中断记录，耗时合计只统计各阶段最近一次成功运行。</p>"));
}

} // namespace
