/*
 * Builds a self-contained HTML report on an aerial triangulation from the files in a working
 * directory. buildAtQualityReport loads everything into one Inputs record, pageHtml passes it to
 * one function per section, and the finished text is saved in a single write. The section
 * functions only read the record and return HTML, so their order matters just for the page. The
 * result file is required; sections based on other data are shortened, replaced by a note or left
 * out when it is missing.
 */
#include "report/at_quality_report.h"

#include "report/at_stats.h"
#include "report/flight_groups.h"
#include "report/report_charts.h"
#include "report/report_gnss.h"
#include "report/report_inputs.h"
#include "report/report_text.h"
#include "report/report_times.h"

#include "common/task_files.h"
#include "common/whole_file.h"
#include "scene/at_result_binary.h"
#include "scene/image_path_key.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Opens the document and defines the ok, warn, bad and kpi classes used by the sections. The body
// stays open here; the last line of pageHtml closes it.
const char kHead[] =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>空三质量报告</title><style>"
    "body{background:#14161a;color:#d8dbe2;font-family:'Microsoft YaHei',sans-serif;max-width:1080px;margin:24px auto;padding:0 16px;}"
    "h1{font-size:22px;border-bottom:1px solid #333;padding-bottom:8px;}h2{font-size:16px;color:#8be9fd;margin-top:28px;}"
    "table{border-collapse:collapse;width:100%;font-size:13px;}th,td{border:1px solid #333;padding:4px 10px;text-align:left;}"
    "th{background:#20242c;}.kpi{display:inline-block;background:#20242c;border-radius:8px;padding:10px 18px;margin:6px 8px 6px 0;}"
    ".kpi b{display:block;font-size:20px;color:#4c8dff;}.ok{color:#50fa7b}.warn{color:#f1fa8c}.bad{color:#ff6b6b}"
    "details summary{cursor:pointer;color:#9aa;margin:8px 0;}</style></head><body>";

// Listed in order of preference: qualityReportResultFile takes the first name that exists.
const char* const kResultNames[] = {"kvat02.bin", "atresult.bin", "optat.bin", "opatat.xml", "vornatfile.xml"};

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

QString num(qint64 v)
{
    return QString::number(v);
}

// Qt's general notation with 5 significant digits.
QString g5(double v)
{
    return QStringLiteral("%1").arg(v, 0, 'g', 5);
}

// A photograph without observations gets 0 instead of a division by zero. A squared sum of 8 over
// 2 observations gives 2 px.
double photoRmse(const AtPhotoStats& p)
{
    return p.observationCount >= 1 ? std::sqrt(p.sumSquaredResidual / p.observationCount) : 0.0;
}

// The returned name is already escaped, so callers insert it as it is; escaping again would show
// the entities.
QString cameraName(const CameraMetaEntry& c)
{
    return htmlEscape(c.exifId.isEmpty() ? c.cameraName : c.exifId);
}

// All that the sections read. Entries in stats.photos and photoResidual are matched to
// result.photos by index, so none of the three may be reordered or filtered alone.
struct Inputs {
    QString workingDir;
    QString resultFile;
    scene::AtResult result;
    AtStats stats;
    FlightGroups flights;
    QJsonObject spec;
    CameraMeta meta;
    QJsonObject quality;
    QJsonArray history;
    QHash<QString, ImagePosResidual> residuals;
    // Points into `residuals`, which must therefore not change once this list is filled.
    QList<const ImagePosResidual*> photoResidual; // per photo, null when none
};

QString conclusionsHtml(const Inputs& in)
{
    const AtStats& s = in.stats;
    QStringList items;
    if (s.orientedCount < s.imageCount) {
        const int n = s.imageCount - s.orientedCount;
        // For 5 of 200 images the line reads 2.5%; the lower bound of 1 keeps the divisor from
        // being zero.
        addConclusionItem(items, QStringLiteral("bad"),
                          QStringLiteral("%1 张影像未定向（%2%），请检查重叠度或影像质量。")
                              .arg(num(n), fixed(n * 100.0 / std::max(1, s.imageCount), 1)));
    } else {
        addConclusionItem(items, QStringLiteral("ok"), QStringLiteral("全部 %1 张影像完成定向。").arg(num(s.imageCount)));
    }

    const QString rms = fixed(s.rmsPx, 3);
    // The limits are exclusive: exactly 1.0 px still counts as good and exactly 1.5 px as
    // acceptable.
    if (s.rmsPx > 1.5)
        addConclusionItem(items, QStringLiteral("bad"), QStringLiteral("重投影中误差 %1 px 偏大，平差内符合精度不足。").arg(rms));
    else if (s.rmsPx > 1.0)
        addConclusionItem(items, QStringLiteral("warn"), QStringLiteral("重投影中误差 %1 px，可接受但偏大。").arg(rms));
    else
        addConclusionItem(items, QStringLiteral("ok"), QStringLiteral("重投影中误差 %1 px，内符合精度良好。").arg(rms));

    const QJsonObject& q = in.quality;
    const qint64 marks = q.value(QLatin1String("gcp_control_point_mark_num")).toInteger(0);
    double control[3], check[3];
    // The first two components are joined into one horizontal figure and the third is the height:
    // 0.03 and 0.04 give 0.050 m. With marks but no readable averages, the branch without control
    // points is used.
    if (marks > 0 && threeNumbers(q.value(QLatin1String("control_point_average_error")), control)) {
        addConclusionItem(items, QStringLiteral("ok"),
                          QStringLiteral("使用 %1 个控制点，控制点中误差 平面 %2 m / 高程 %3 m。")
                              .arg(num(marks), fixed(std::hypot(control[0], control[1]), 3), fixed(control[2], 3)));
        // Average errors alone are not enough: the list of check points must also be non-empty, or
        // the report says that external accuracy cannot be judged.
        if (threeNumbers(q.value(QLatin1String("check_point_average_error")), check) &&
            !q.value(QLatin1String("gcp_check_point_quality")).toArray().isEmpty())
            addConclusionItem(items, QStringLiteral("ok"),
                              QStringLiteral("检查点中误差 平面 %1 m / 高程 %2 m（外符合精度）。")
                                  .arg(fixed(std::hypot(check[0], check[1]), 3), fixed(check[2], 3)));
        else
            addConclusionItem(items, QStringLiteral("warn"), QStringLiteral("未设置检查点，无法评价外符合精度。"));
    } else {
        const QJsonObject gnss = q.value(QLatin1String("gnss_summary")).toObject();
        const qint64 withPosition = gnss.value(QLatin1String("image_with_position_count")).toInteger(0);
        // The RTK wording requires a fixed solution for every image that has a position. The test
        // for more than zero matters because missing counts read as 0 and would otherwise match
        // each other.
        if (withPosition > 0 && gnss.value(QLatin1String("rtk_fixed")).toInteger(0) == withPosition)
            addConclusionItem(items, QStringLiteral("warn"),
                              QStringLiteral("未使用控制点；全部影像为 RTK 固定解，绝对精度取决于 POS（厘米级）与高程基准。"));
        else
            addConclusionItem(items, QStringLiteral("warn"),
                              QStringLiteral("未使用控制点，绝对精度依赖机载 POS（米级）。如需测绘级精度请导入控制点并刺点后重跑。"));
    }

    // Without a positive ground resolution there is no estimate to show, so the line is omitted.
    if (s.gsd > 0)
        addConclusionItem(items, QStringLiteral("ok"),
                          QStringLiteral("估算地面分辨率 %1 cm/px，平均航高 %2 m。").arg(fixed(s.gsd * 100, 2), fixed(s.flightHeight, 1)));
    return QStringLiteral("<h2>结论摘要</h2><ul>%1</ul>").arg(items.join(QString()));
}

QString overviewHtml(const Inputs& in)
{
    const AtStats& s = in.stats;
    QString rows;
    overviewRowHtml(rows, QStringLiteral("影像数 / 定向数"), QStringLiteral("%1 / %2").arg(num(s.imageCount), num(s.orientedCount)));

    // Without camera data from the task file, the number of photogroups in the result stands in
    // for the camera list.
    if (in.meta.cameraById.isEmpty()) {
        overviewRowHtml(rows, QStringLiteral("相机组"), num(in.result.photogroups.size()));
    } else {
        QList<int> ids = in.meta.cameraById.keys();
        // Sorted by id, so the cameras are listed in a fixed order.
        std::sort(ids.begin(), ids.end());
        QStringList lines;
        for (int id : ids) {
            const CameraMetaEntry& c = in.meta.cameraById[id];
            const QString folder = c.group.isEmpty() ? QString() : QStringLiteral("，目录 %1").arg(htmlEscape(c.group));
            // The values are passed in one arg() call, which replaces the placeholders together; a
            // percent sign inside a camera or folder name is thus not taken for a placeholder.
            lines << QStringLiteral("%1（%2×%3%4）").arg(cameraName(c), num(c.width), num(c.height), folder);
        }
        overviewRowHtml(rows, QStringLiteral("相机（%1 台）").arg(num(ids.size())), lines.join(QStringLiteral("<br>")));
    }

    const FlightGroups& f = in.flights;
    // Flights are split by capture time when the times are usable; otherwise the groups are
    // folders, and the row says so.
    if (f.byTime)
        overviewRowHtml(rows, QStringLiteral("拍摄时间"),
                        QStringLiteral("%1 → %2，%3 个架次（按 15 分钟间隔切分）")
                            .arg(f.firstTime.toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                                 f.lastTime.toString(QStringLiteral("yyyy-MM-dd HH:mm")), num(f.labels.size())));
    else
        overviewRowHtml(rows, QStringLiteral("分组"), QStringLiteral("EXIF 时间不可用，按目录分 %1 组").arg(num(f.labels.size())));

    if (s.gsd > 0) {
        overviewRowHtml(rows, QStringLiteral("地面分辨率（估算）"), QStringLiteral("%1 cm/px").arg(fixed(s.gsd * 100, 2)));
        overviewRowHtml(rows, QStringLiteral("平均航高（估算）"),
                        QStringLiteral("%1 m（相机平均高 − 连接点中值高）").arg(fixed(s.flightHeight, 1)));
    }
    if (s.tieArea > 0)
        overviewRowHtml(rows, QStringLiteral("覆盖范围（连接点外包矩形）"),
                        QStringLiteral("%1 m × %2 m ≈ %3 km²")
                            .arg(fixed(s.maxX - s.minX, 0), fixed(s.maxY - s.minY, 0), fixed(s.tieArea / 1000000.0, 3)));

    const QJsonObject& spec = in.spec;
    if (!spec.isEmpty()) {
        // A missing or non-integer member reads as 0, so an absent mode shows as ordinary survey
        // and an absent shutter mode as global shutter.
        auto integer = [&spec](const char* key) { return spec.value(QLatin1String(key)).toInteger(0); };
        const qint64 mode = integer("reconstruct_mode");
        overviewRowHtml(rows, QStringLiteral("重建模式"),
                        mode == 1 ? QStringLiteral("环绕") : mode == 2 ? QStringLiteral("巡检") : QStringLiteral("普通航测"));
        overviewRowHtml(rows, QStringLiteral("特征点上限 / 张"), num(integer("num_features")));
        overviewRowHtml(rows, QStringLiteral("快门"),
                        integer("shutter_mode") == 1 ? QStringLiteral("卷帘快门（补偿）") : QStringLiteral("全局快门"));
        overviewRowHtml(rows, QStringLiteral("重建分辩率级别"), num(integer("resolution_level")));
        const QJsonObject products = spec.value(QLatin1String("products")).toObject();
        QStringList made;
        for (auto it = products.begin(); it != products.end(); ++it) {
            // Lists just the members that are literally true; switched-off products and values of
            // other types are passed over.
            if (it.value().isBool() && it.value().toBool())
                made << it.key();
        }
        std::sort(made.begin(), made.end());
        // The keys come from a file: a foreign project must not put markup into the page.
        for (QString& key : made)
            key = htmlEscape(key);
        overviewRowHtml(rows, QStringLiteral("产品"), made.isEmpty() ? QStringLiteral("仅空三") : made.join(QStringLiteral(", ")));
        const qint64 epsg = integer("epsg");
        overviewRowHtml(rows, QStringLiteral("成果/控制点坐标系"),
                        epsg == 4326 ? QStringLiteral("EPSG:4326（引擎自动选 UTM 分带）") : QStringLiteral("EPSG:%1").arg(num(epsg)));
        // The presence of the member decides, not its content.
        overviewRowHtml(rows, QStringLiteral("位置来源"),
                        spec.contains(QLatin1String("pos_file")) ? QStringLiteral("外部 POS 文件（覆盖 EXIF）")
                                                                 : QStringLiteral("影像 EXIF/XMP"));
    }

    // Missing objects along the way turn into empty ones, so absent data ends as an empty array
    // and the row is skipped.
    const QJsonArray origin =
        in.meta.json.value(QLatin1String("coordinate_system")).toObject().value(QLatin1String("origin_point")).toArray();
    if (origin.size() >= 2 && origin[0].isDouble() && origin[1].isDouble())
        overviewRowHtml(rows, QStringLiteral("ENU 原点（纬度, 经度）"),
                        QStringLiteral("%1, %2").arg(fixed(origin[0].toDouble(), 7), fixed(origin[1].toDouble(), 7)));
    if (in.quality.contains(QLatin1String("coordinate_system")))
        overviewRowHtml(rows, QStringLiteral("控制点坐标系"),
                        htmlEscape(in.quality.value(QLatin1String("coordinate_system")).toString()));
    return QStringLiteral("<h2>项目概况</h2><table>%1</table>").arg(rows);
}

QString keyFiguresHtml(const AtStats& s)
{
    QString block;
    kpiSpanHtml(block, QStringLiteral("影像定向"), QStringLiteral("%1 / %2").arg(num(s.orientedCount), num(s.imageCount)));
    kpiSpanHtml(block, QStringLiteral("连接点"), num(s.tiePointCount));
    kpiSpanHtml(block, QStringLiteral("观测总数"), num(s.observationCount));
    kpiSpanHtml(block, QStringLiteral("重投影中误差"), QStringLiteral("%1 px").arg(fixed(s.rmsPx, 3)));
    kpiSpanHtml(block, QStringLiteral("点均观测数"), fixed(s.medianMultiplicity, 0));
    // Omitted when no image was oriented, as the average would divide by zero.
    if (s.orientedCount > 0)
        kpiSpanHtml(block, QStringLiteral("每张连接点观测"), fixed(double(s.observationCount) / s.orientedCount, 0));
    return QStringLiteral("<h2>空三指标</h2><div>%1</div>").arg(block);
}

QString multiplicityHtml(const AtStats& s)
{
    static const char* const labels[] = {"2", "3", "4", "5", "≥6"};
    QString head, cells;
    for (int i = 0; i < 5; ++i) {
        // The table has five columns whatever the histogram's length; a missing bin counts as 0.
        // With 200 tie points, a bin of 50 shows 25.0%.
        const int count = i < s.multiplicityHistogram.size() ? s.multiplicityHistogram[i] : 0;
        head += QStringLiteral("<th>%1 张</th>").arg(QString::fromUtf8(labels[i]));
        cells += QStringLiteral("<td>%1（%2%）</td>").arg(num(count), fixed(count * 100.0 / std::max(1, s.tiePointCount), 1));
    }
    return QStringLiteral("<h2>连接点多重度（每点被多少张影像观测）</h2><table><tr>%1</tr><tr>%2</tr></table>").arg(head, cells);
}

QString intrinsicsHtml(const Inputs& in)
{
    const scene::AtResult& r = in.result;
    const qsizetype groupCount = r.photogroups.size();
    // Camera id per photogroup, -1 while unknown. The result file knows only photogroups, so the
    // link to the camera data goes through the photographs' paths.
    std::vector<int> groupCamera(size_t(groupCount), -1);
    for (const scene::AtPhoto& p : r.photos) {
        // The first photograph with a known camera settles its group. One that is not in the map
        // leaves -1 behind, so a later photograph of the group can still supply the id.
        if (p.photogroupIndex < 0 || p.photogroupIndex >= groupCount || groupCamera[size_t(p.photogroupIndex)] != -1)
            continue;
        groupCamera[size_t(p.photogroupIndex)] = in.meta.cameraIdByImage.value(scene::imagePathKey(p.imagePath), -1);
    }

    QString rows;
    for (qsizetype i = 0; i < groupCount; ++i) {
        const scene::AtPhotogroup& g = r.photogroups[i];
        const auto found = in.meta.cameraById.constFind(groupCamera[size_t(i)]);
        // Null when the group has no known camera; the row then keeps a numbered name and dashes
        // in the columns that come from the initial parameters.
        const CameraMetaEntry* c = groupCamera[size_t(i)] != -1 && found != in.meta.cameraById.constEnd() ? &*found : nullptr;
        const AtCameraStats* cs = i < in.stats.cameras.size() ? &in.stats.cameras[i] : nullptr;

        const QString dash = QStringLiteral("-");
        QString name = c ? cameraName(*c) : QStringLiteral("组 %1").arg(num(i + 1));
        QString initialFocal = dash, change = dash, initialPrincipal = dash;
        QString source = QStringLiteral("-<br>锁定：-");
        if (c) {
            // The initial parameters hold two focal lengths and the adjusted group has one, so the
            // mean of the two is compared.
            const double f0 = (c->parameters[0] + c->parameters[1]) / 2;
            initialFocal = fixed(f0, 2);
            // Guards the division: without a meaningful initial focal length, the change stays a
            // dash.
            if (f0 > 1) {
                // From 3000 px to 3045 px is +1.50%, which lies between the limits of 1 and 3 and
                // is shown as a warning. The sign is ignored for the class.
                const double d = (g.focalPx - f0) / f0 * 100;
                const QString cls = std::abs(d) > 3 ? QStringLiteral("bad") : std::abs(d) > 1 ? QStringLiteral("warn") : QStringLiteral("ok");
                // Negative numbers bring their own sign, so only the plus has to be added.
                change = QStringLiteral("<span class='%1'>%2%3%</span>").arg(cls, d >= 0 ? QStringLiteral("+") : QString(), fixed(d, 2));
            }
            initialPrincipal = QStringLiteral("(%1, %2)").arg(fixed(c->parameters[2], 1), fixed(c->parameters[3], 1));
            source = QStringLiteral("%1<br>锁定：%2").arg(focalSourceLabel(c->focalSource), lockFlagsLabel(c->lockFlags));
        }
        // Pooled over the observations of the whole group, so photographs with many observations
        // weigh more than in a mean of per-photo values.
        const QString groupRmse =
            cs && cs->observationCount >= 1 ? fixed(std::sqrt(cs->sumSquaredResidual / double(cs->observationCount)), 3) : dash;
        rows += QStringLiteral("<tr><td>%1</td><td>%2×%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td><td>%8</td><td>%9</td><td>%10</td><td>%11</td><td>%12</td></tr>")
                    .arg(name, num(g.width), num(g.height), num(cs ? cs->photoCount : 0), initialFocal, fixed(g.focalPx, 2), change,
                         initialPrincipal, QStringLiteral("(%1, %2)").arg(fixed(g.cx, 1), fixed(g.cy, 1)),
                         QStringLiteral("%1 / %2 / %3<br>%4 / %5").arg(g5(g.k1), g5(g.k2), g5(g.k3), g5(g.p1), g5(g.p2)), source,
                         groupRmse);
    }
    return QStringLiteral("<h2>相机内参（初始 → 平差后）</h2><table><tr><th>相机</th><th>像幅</th><th>影像</th><th>初始焦距(px)</th>"
                          "<th>平差焦距(px)</th><th>变化</th><th>初始主点</th><th>平差主点</th><th>K1 / K2 / K3<br>P1 / P2</th>"
                          "<th>初始来源</th><th>组 RMSE(px)</th></tr>%1</table><p style='color:#9aa'>焦距变化 &gt;1% "
                          "提示初始值偏差或标定漂移，&gt;3% 建议核对相机参数或在相机参数确认中锁定。</p>")
        .arg(rows);
}

// Running sums for one flight or folder. Sums and sums of squares are enough to get both mean and
// RMS after a single pass over the photographs.
struct PosGroupSums {
    int count = 0;
    int rtkFixedCount = 0;
    double sumE = 0, sumN = 0, sumU = 0;
    double sumSqE = 0, sumSqN = 0, sumSqU = 0;
};

QString posResidualsHtml(const Inputs& in)
{
    if (in.residuals.isEmpty())
        return {};
    const FlightGroups& f = in.flights;
    std::vector<PosGroupSums> sums(size_t(f.labels.size()));
    for (int j = 0; j < in.photoResidual.size(); ++j) {
        const ImagePosResidual* p = in.photoResidual[j];
        const int g = j < f.groupOfPhoto.size() ? f.groupOfPhoto[j] : -1;
        // Photographs without a residual or a valid group are left out, so the counts in this
        // table can be lower than the number of images.
        if (!p || g < 0 || g >= int(sums.size()))
            continue;
        PosGroupSums& s = sums[size_t(g)];
        s.count += 1;
        if (p->rtkFlag == 50)
            s.rtkFixedCount += 1;
        s.sumE += p->residual[0];
        s.sumN += p->residual[1];
        s.sumU += p->residual[2];
        s.sumSqE += p->residual[0] * p->residual[0];
        s.sumSqN += p->residual[1] * p->residual[1];
        s.sumSqU += p->residual[2] * p->residual[2];
    }

    QString rows;
    bool anyFlagged = false;
    for (size_t g = 0; g < sums.size(); ++g) {
        const PosGroupSums& s = sums[g];
        // A group without residuals gets no row, which also keeps the divisions below from meeting
        // zero.
        if (s.count <= 0)
            continue;
        // Mean and RMS together tell a shift from noise: residuals of 0.04, 0.05 and 0.06 have a
        // mean of 0.05 and an RMS of about 0.051, so the group is flagged, while +0.05 and -0.05
        // average to 0 and are not. The RMS must also exceed 0.02 m, or 0.05 m for height, so tiny
        // offsets pass.
        const double mE = s.sumE / s.count, mN = s.sumN / s.count, mU = s.sumU / s.count;
        const double rE = std::sqrt(s.sumSqE / s.count), rN = std::sqrt(s.sumSqN / s.count), rU = std::sqrt(s.sumSqU / s.count);
        // A systematic shift larger than 70 % of the scatter.
        const bool flagged = (std::abs(mE) > 0.7 * rE && rE > 0.02) || (std::abs(mN) > 0.7 * rN && rN > 0.02) ||
                             (std::abs(mU) > 0.7 * rU && rU > 0.05);
        // Remembered across groups, so the explanation below the table appears once, and only if a
        // row was marked.
        anyFlagged = anyFlagged || flagged;
        rows += QStringLiteral("<tr%1><td>%2</td><td>%3</td><td>%4%</td><td>%5 / %6 / %7</td><td>%8 / %9 / %10</td></tr>")
                    .arg(flagged ? QStringLiteral(" class='warn'") : QString(), htmlEscape(f.labels[qsizetype(g)]), num(s.count),
                         fixed(s.rtkFixedCount * 100.0 / s.count, 0), fixed(mE, 3), fixed(mN, 3), fixed(mU, 3), fixed(rE, 3),
                         fixed(rN, 3), fixed(rU, 3));
    }

    QString html;
    if (!rows.isEmpty()) {
        const QString kind = f.byTime ? QStringLiteral("架次") : QStringLiteral("目录");
        html += QStringLiteral("<h2>POS 残差按%1统计</h2><table><tr><th>%1</th><th>影像</th><th>RTK 固定解</th>"
                               "<th>均值 ΔE / ΔN / ΔU（米，系统偏差）</th><th>RMS ΔE / ΔN / ΔU（米）</th></tr>%2</table>")
                    .arg(kind, rows);
        if (anyFlagged)
            html += QStringLiteral("<p class='warn'>标黄行的残差均值明显偏离 0：该组 POS 与其它组或与平差结果存在整体偏移，"
                                   "常见原因是 RTK 基站/基准不一致、天线杆臂或高程基准差异。</p>");
    }
    // Independent of the table: the vector map can appear even when no group produced a row.
    const QString vectors = posResidualVectorSvg(in.result, in.residuals);
    if (!vectors.isEmpty())
        html += QStringLiteral("<h2>POS 残差矢量图（平差位置 − POS）</h2>") + vectors +
                QStringLiteral("<p style='color:#9aa'>箭头方向一致说明整体平移（基准偏差），方向随机说明是随机误差；颜色沿航线渐变说明有高程漂移。</p>");
    return html;
}

QString unorientedHtml(const Inputs& in)
{
    QStringList names;
    for (int j = 0; j < in.result.photos.size(); ++j) {
        // Names come from the statistics and validity from the result, both under the same index.
        if (!in.result.photos[j].valid)
            names << htmlEscape(in.stats.photos[j].fileName);
    }
    if (names.isEmpty())
        return {};
    return QStringLiteral("<h2 class='bad'>未定向影像（%1 张）</h2><details><summary>展开列表</summary><p>%2</p></details>")
        .arg(num(names.size()), names.join(QStringLiteral("，")));
}

QString perPhotoHtml(const Inputs& in)
{
    const scene::AtResult& r = in.result;
    // Indices are sorted instead of the records, so the other per-photo lists can still be looked
    // up by the original position.
    std::vector<int> order;
    std::vector<double> rmse(size_t(r.photos.size()), 0.0);
    for (int j = 0; j < r.photos.size(); ++j) {
        rmse[size_t(j)] = photoRmse(in.stats.photos[j]);
        // Photographs that were not oriented are kept out here; unorientedHtml lists them.
        if (r.photos[j].valid)
            order.push_back(j);
    }
    std::sort(order.begin(), order.end(), [&rmse](int a, int b) { return rmse[size_t(a)] > rmse[size_t(b)]; });

    QString rows;
    const QString dash = QStringLiteral("-");
    for (int j : order) {
        const double e = rmse[size_t(j)];
        const ImagePosResidual* p = in.photoResidual[j];
        // Groups count from 0 with -1 for none; the table shows them from 1, or a dash.
        const int g = j < in.flights.groupOfPhoto.size() ? in.flights.groupOfPhoto[j] : -1;
        QString dE = dash, dN = dash, dU = dash, normalized = dash, rtk = dash;
        // The five residual columns keep their dashes when the photograph has no POS residual.
        if (p) {
            dE = fixed(p->residual[0], 3);
            dN = fixed(p->residual[1], 3);
            dU = fixed(p->residual[2], 3);
            normalized = fixed(p->normalized, 1);
            if (p->normalized > 3.0)
                normalized = QStringLiteral("<span class='bad'>%1</span>").arg(normalized);
            rtk = shortRtkFlagLabel(p->rtkFlag);
        }
        // Uses the same limits as the overall figure in the conclusions: red above 1.5 px, yellow
        // above 1.0 px.
        const QString style = e > 1.5 ? QStringLiteral(" style='color:#ff6b6b'")
                              : e > 1.0 ? QStringLiteral(" style='color:#f1fa8c'")
                                        : QString();
        rows += QStringLiteral("<tr%1><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td><td>%8</td><td>%9</td><td>%10</td><td>%11</td></tr>")
                    .arg(style, htmlEscape(in.stats.photos[j].fileName), g < 0 ? dash : num(g + 1), num(r.photos[j].photogroupIndex + 1),
                         num(in.stats.photos[j].observationCount), fixed(e, 3), dE, dN, dU, normalized, rtk);
    }
    return QStringLiteral("<h2>逐影像明细</h2><details><summary>展开 %1 张定向影像（按重投影残差降序）</summary><table><tr><th>影像</th>"
                          "<th>%2</th><th>相机组</th><th>观测数</th><th>RMSE(px)</th><th>ΔE(m)</th><th>ΔN(m)</th><th>ΔU(m)</th>"
                          "<th>残差/σ</th><th>RTK</th></tr>%3</table></details>")
        .arg(num(qint64(order.size())), in.flights.byTime ? QStringLiteral("架次") : QStringLiteral("目录组"), rows);
}

QString pageHtml(const Inputs& in)
{
    QString page = QString::fromUtf8(kHead);
    // The folder name serves as the project's name; it is escaped because it can contain any
    // character the file system allows.
    page += QStringLiteral("<h1>空三质量报告</h1><p style='color:#888'>%1 · 生成于 %2 · Tessaly %3</p>")
                .arg(htmlEscape(QDir(in.workingDir).dirName()),
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                     htmlEscape(QCoreApplication::applicationVersion()));
    page += conclusionsHtml(in);
    page += overviewHtml(in);
    page += keyFiguresHtml(in.stats);
    page += runHistoryTableHtml(in.history);
    page += QStringLiteral("<h2>重投影残差分布</h2>") + residualHistogramSvg(in.stats.residualHistogram);
    page += multiplicityHtml(in.stats);
    page += QStringLiteral("<h2>连接点覆盖与重叠度（平面视图，北向朝上）</h2>") + coverageMapSvg(in.stats);
    // Rendered first so that the heading is added only when there is a drawing beneath it.
    const QString cameras = cameraPositionsSvg(in.result, in.flights);
    if (!cameras.isEmpty())
        page += QStringLiteral("<h2>相机位置（按%1着色）</h2>").arg(in.flights.byTime ? QStringLiteral("架次") : QStringLiteral("目录")) +
                cameras;
    page += intrinsicsHtml(in);
    page += gnssAndGcpSectionsHtml(in.quality, in.meta);
    page += posResidualsHtml(in);
    // The notice depends on the list of control points in the quality data, so it also appears
    // when that file is missing.
    if (in.quality.value(QLatin1String("gcp_control_point_quality")).toArray().isEmpty())
        page += QStringLiteral("<h2>控制点</h2><p style='color:#888'>本次空三未使用控制点。绝对精度依赖机载 POS；"
                               "如需测绘级精度，请在「控制点管理」中导入控制点并刺点后重跑空三。</p>");
    page += unorientedHtml(in);
    page += perPhotoHtml(in);
    // Names the result file actually used and adds the optional sources only if they held
    // something, then closes the body opened by kHead.
    page += QStringLiteral("<p style='color:#555;margin-top:32px'>Tessaly 自动生成 · 数据来源：%1%2%3</p></body></html>")
                .arg(htmlEscape(in.resultFile), in.quality.isEmpty() ? QString() : QStringLiteral("、gcpreport.json"),
                     in.meta.json.isEmpty() ? QString() : QStringLiteral("、任务参数"));
    return page;
}

} // namespace

// Returns the bare file name, not a path, since the report prints it as its source; an empty
// string means there is no result to report on.
QString qualityReportResultFile(const QString& workingDir)
{
    for (const char* name : kResultNames) {
        if (QFileInfo::exists(workingDir + QLatin1Char('/') + QLatin1String(name)))
            return QLatin1String(name);
    }
    return {};
}

// Returns the path of the written report, or an empty string when there is no result file, it
// holds no photographs, or the page cannot be saved.
QString buildAtQualityReport(const QString& workingDir)
{
    Inputs in;
    in.workingDir = workingDir;
    in.resultFile = qualityReportResultFile(workingDir);
    if (in.resultFile.isEmpty())
        return {};
    in.result = scene::loadAtResult(workingDir + QLatin1Char('/') + in.resultFile, true, true);
    if (in.result.photos.isEmpty())
        return {};
    in.stats = computeAtStats(in.result);
    in.flights = groupPhotosByFlight(in.result);
    in.spec = readJsonObjectFile(specFilePath(workingDir));
    in.meta = readCameraMeta(stageTaskFilePath(workingDir, QStringLiteral("at")));
    in.quality = readJsonObjectFile(workingDir + QStringLiteral("/gcpreport.json"));
    in.history = readJsonArrayFile(workingDir + QStringLiteral("/run_history.json"));
    // Needs both the quality data and the camera data, so it has to follow those two reads.
    in.residuals = readImagePosResiduals(in.quality, in.meta);
    in.photoResidual.reserve(in.result.photos.size());
    // Appends one entry per photograph, null where none matches, because the sections index this
    // list by photograph. Paths are compared through imagePathKey.
    for (const scene::AtPhoto& p : in.result.photos) {
        const auto found = in.residuals.constFind(scene::imagePathKey(p.imagePath));
        in.photoResidual.append(found == in.residuals.constEnd() ? nullptr : &*found);
    }

    // The whole page must be built before the result is released below, since the sections read
    // the photographs from it.
    const QByteArray bytes = pageHtml(in).toUtf8();
    // The tie points are no longer needed; drop them before the page is written.
    in.result = scene::AtResult();
    const QString path = workingDir + QStringLiteral("/output/report/at_quality_report.html");
    if (!saveWholeFile(path, bytes))
        return {};
    return path;
}
