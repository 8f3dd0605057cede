/*
 * Turns the quality file's JSON object into HTML sections, appended in reading order. Each block
 * checks its own key and adds nothing when the data is absent, so the POS, GNSS and control-point
 * parts appear independently of each other. Number triples go through threeNumbers, which decides
 * whether a line or a horizontal error can be shown. Text taken from the files passes through
 * htmlEscape, while headings and labels are inserted as they are and must already be valid HTML.
 */
#include "report/report_gnss.h"

#include "report/report_text.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QStringList>

#include <cmath>

namespace {

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

} // namespace

// Checks and copies in one loop, so out may be partly overwritten when the result is false: [1, 2,
// "x"] stores 1 and 2 first. Read out only after true.
bool threeNumbers(const QJsonValue& value, double out[3])
{
    const QJsonArray a = value.toArray();
    if (!value.isArray() || a.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i) {
        if (!a[i].isDouble())
            return false;
        out[i] = a[i].toDouble();
    }
    return true;
}

QString gnssAndGcpSectionsHtml(const QJsonObject& q, const CameraMeta& meta)
{
    if (q.isEmpty())
        return {};
    QString html;

    double pose[3];
    if (threeNumbers(q.value(QLatin1String("image_pose_error")), pose))
        html += QStringLiteral("<h2>POS 差值</h2><p>平差后相机位置与 POS 的均方根差（米）：东 %1，北 %2，高 %3</p>")
                    .arg(fixed(pose[0], 3), fixed(pose[1], 3), fixed(pose[2], 3));

    const QJsonObject g = q.value(QLatin1String("gnss_summary")).toObject();
    if (!g.isEmpty()) {
        // A missing count, or one that is not a number, is shown as 0.
        auto count = [&g](const char* key) { return QString::number(g.value(QLatin1String(key)).toInteger(0)); };
        html += QStringLiteral("<h2>GNSS 先验</h2>");
        // The table opened here is closed with the residual RMS row below; the optional rows must
        // be added in between.
        html += QStringLiteral("<table><tr><th>项目</th><th>数值</th></tr><tr><td>带位置的影像</td><td>%1</td></tr>"
                               "<tr><td>解状态（固定 / 浮点 / 单点 / 无 RTK）</td><td>%2 / %3 / %4 / %5</td></tr>")
                    .arg(count("image_with_position_count"), count("rtk_fixed"), count("rtk_float"),
                         count("rtk_single"), count("rtk_none"));
        double sigma[3];
        if (threeNumbers(g.value(QLatin1String("sigma_median")), sigma))
            html += QStringLiteral("<tr><td>先验 σ 中值（米，东/北/高）</td><td>%1 / %2 / %3</td></tr>")
                        .arg(fixed(sigma[0], 3), fixed(sigma[1], 3), fixed(sigma[2], 3));

        // The array fixes the order of the sources in the report, which the key order of the JSON
        // object would not give. A key that is not listed here is not shown.
        static const std::pair<const char*, const char*> sources[] = {
            {"measured_std", "XMP 实测"}, {"vendor_accuracy", "厂商精度字段"}, {"rtk_flag", "按解状态查表"},
            {"default", "默认 2/2/10"}, {"pos_file", "外部 POS"}};
        const QJsonObject sourceCounts = g.value(QLatin1String("sigma_source")).toObject();
        QStringList items;
        for (const auto& [key, label] : sources) {
            const qint64 n = sourceCounts.value(QLatin1String(key)).toInteger(0);
            // Sources that no photo used are left out, and if none remains the whole row is
            // dropped.
            if (n > 0)
                items << QStringLiteral("%1 %2").arg(QString::fromUtf8(label), QString::number(n));
        }
        if (!items.isEmpty())
            html += QStringLiteral("<tr><td>σ 来源</td><td>%1</td></tr>").arg(items.join(QStringLiteral("，")));

        const double v = g.value(QLatin1String("normalized_residual_rms")).toDouble(0);
        html += QStringLiteral("<tr><td>归一化残差 RMS（残差/σ）</td><td>%1</td></tr><tr><td>超 3σ 影像数</td><td>%2</td></tr></table>")
                    .arg(fixed(v, 2), count("suspicious_count"));

        QString verdict;
        // The order of the tests matters, as a value above 3 is also above 1.5. The limits
        // themselves belong to the milder side: exactly 3.0 gets the "times" text, while 1.5 and
        // 0.2 count as consistent. A value of 2.04 reads as 2.0 times the stated accuracy.
        if (v > 3.0)
            verdict = QStringLiteral("先验 σ 明显偏乐观：平差结果与 POS 的差值远大于声明精度，可能存在解状态误判、杆臂/曝光同步误差或 POS 数据问题。");
        else if (v > 1.5)
            verdict = QStringLiteral("先验 σ 偏乐观：实际差值约为声明精度的 %1 倍。").arg(fixed(v, 1));
        else if (v < 0.2)
            verdict = QStringLiteral("先验 σ 偏悲观或 POS 约束过强：相机位置几乎完全贴合 POS，无控制点时绝对精度即 POS 精度。");
        else
            verdict = QStringLiteral("先验 σ 与平差结果基本相符。");
        html += QStringLiteral("<p>%1</p>").arg(verdict);

        const QJsonArray suspicious = g.value(QLatin1String("suspicious_images")).toArray();
        if (!suspicious.isEmpty()) {
            QStringList names;
            for (const QJsonValue& s : suspicious) {
                const QJsonObject o = s.toObject();
                // The map's keys were made by the same function, so the number 12 here finds an
                // image stored with the id "12".
                const QString id = imageIdText(o.value(QLatin1String("id")));
                const auto path = meta.pathByImageId.constFind(id);
                // An id that the task file does not know is shown itself, so the photo still
                // appears in the list.
                const QString name = path == meta.pathByImageId.constEnd() ? id : QFileInfo(*path).fileName();
                names << QStringLiteral("%1（%2σ）")
                             .arg(htmlEscape(name), fixed(o.value(QLatin1String("normalized_residual")).toDouble(0), 1));
            }
            html += QStringLiteral("<p><b>与先验不符的影像：</b>%1</p>").arg(names.join(QStringLiteral("，")));
        }
    }

    // These parts stand outside the GNSS block, so control points are reported even when there is
    // no GNSS summary.
    html += gcpResidualTableHtml(q, QStringLiteral("gcp_control_point_quality"), QStringLiteral("控制点残差"));
    html += gcpResidualTableHtml(q, QStringLiteral("gcp_check_point_quality"), QStringLiteral("检查点残差"));
    html += gcpRmsLineHtml(q, QStringLiteral("control_point_average_error"), QStringLiteral("控制点中误差"));
    html += gcpRmsLineHtml(q, QStringLiteral("check_point_average_error"), QStringLiteral("检查点中误差"));
    if (q.contains(QLatin1String("coordinate_system")))
        html += QStringLiteral("<p>控制点坐标系：%1</p>").arg(htmlEscape(q.value(QLatin1String("coordinate_system")).toString()));
    return html;
}

QString gcpResidualTableHtml(const QJsonObject& q, const QString& key, const QString& heading)
{
    const QJsonArray points = q.value(key).toArray();
    // Also covers a missing key or a value of another type, since toArray then gives an empty
    // array.
    if (points.isEmpty())
        return {};
    QString html = QStringLiteral("<h2>%1</h2><table><tr><th>点名</th><th>观测数</th><th>影像数</th><th>ΔX(米)</th>"
                                  "<th>ΔY(米)</th><th>ΔZ(米)</th><th>平面(米)</th><th>重投影(px)</th></tr>")
                       .arg(heading);
    for (const QJsonValue& v : points) {
        const QJsonObject p = v.toObject();
        const QJsonArray error = p.value(QLatin1String("error")).toArray();
        // Each component stands alone here: an error of two numbers fills ΔX and ΔY and leaves "-"
        // for ΔZ.
        QString cells[3];
        for (int i = 0; i < 3; ++i)
            cells[i] = i < error.size() ? fixed(error[i].toDouble(0), 3) : QStringLiteral("-");
        double e[3];
        // The horizontal error is stricter than the cells and needs exactly three numbers, though
        // it uses two: [0.03, 0.04, 0.10] gives 0.050, while [0.03, 0.04] gives "-".
        const QString plane = threeNumbers(p.value(QLatin1String("error")), e) ? fixed(std::hypot(e[0], e[1]), 3)
                                                                                : QStringLiteral("-");
        // Testing for the key keeps a real error of 0, shown as 0.00, apart from one that was not
        // given.
        const QString reprojection = p.contains(QLatin1String("reprojection_error"))
                                         ? fixed(p.value(QLatin1String("reprojection_error")).toDouble(0), 2)
                                         : QStringLiteral("-");
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td><td>%8</td></tr>")
                    .arg(htmlEscape(p.value(QLatin1String("id")).toString()),
                         QString::number(p.value(QLatin1String("observation_count")).toInteger(0)),
                         QString::number(p.value(QLatin1String("image_count")).toInteger(0)), cells[0], cells[1],
                         cells[2], plane, reprojection);
    }
    html += QStringLiteral("</table>");
    return html;
}

QString gcpRmsLineHtml(const QJsonObject& q, const QString& key, const QString& label)
{
    double e[3];
    if (!threeNumbers(q.value(key), e))
        return {};
    // The horizontal value is derived here and not read from the file: 0.030 east and 0.040 north
    // give 0.050.
    return QStringLiteral("<p><b>%1（米）：</b>东 %2，北 %3，高 %4，平面 %5</p>")
        .arg(label, fixed(e[0], 3), fixed(e[1], 3), fixed(e[2], 3), fixed(std::hypot(e[0], e[1]), 3));
}
