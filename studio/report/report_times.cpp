/*
 * Turns the run history into an HTML table of how long each stage took. One pass over the array
 * keeps the last successful entry of each stage and counts the rest as failures; a second pass,
 * over an ordered list of stage names, formats the rows and adds up the durations. The functions
 * share no state.
 */
#include "report/report_times.h"

#include "report/report_text.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QStringList>

QString formatDuration(double milliseconds)
{
    // Rounding comes before the unit is chosen, so "60 s" cannot appear: 59499 ms gives 59 s,
    // 59500 ms gives 60 and so "1 min 0 s".
    const qint64 s = static_cast<qint64>(milliseconds / 1000.0 + 0.5);
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    // Leftover seconds are cut off here, not rounded: 3659 s reads "1 h 0 min".
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
}

QString stageLabel(const QString& stage)
{
    if (stage == QLatin1String("at"))
        return QStringLiteral("空三（特征/匹配/SfM）");
    if (stage == QLatin1String("opt_at"))
        return QStringLiteral("空三优化（平差/控制点）");
    if (stage == QLatin1String("r3d"))
        return QStringLiteral("重建（稠密/网格/正射）");
    if (stage == QLatin1String("export_xml"))
        return QStringLiteral("导出 XML");
    return stage;
}

QString runHistoryTableHtml(const QJsonArray& history)
{
    if (history.isEmpty())
        return {};
    QHash<QString, QJsonObject> latestSuccess;
    QStringList firstSuccessOrder;
    int failures = 0;
    for (const QJsonValue& v : history) {
        const QJsonObject entry = v.toObject();
        const QString stage = entry.value(QLatin1String("function")).toString();
        if (stage.isEmpty())
            continue;
        // An entry without a code reads as 0 and so counts as a failure.
        if (entry.value(QLatin1String("code")).toInt(0) == 11000) {
            if (!latestSuccess.contains(stage))
                firstSuccessOrder << stage;
            // Replaces the earlier entry, so "latest" means last in the array; finished_at is not
            // compared.
            latestSuccess.insert(stage, entry);
        } else {
            ++failures;
        }
    }
    if (latestSuccess.isEmpty())
        return {};

    QStringList order;
    // These three lead in this fixed order; other stages follow in the order of their first
    // success.
    for (const char* known : {"at", "opt_at", "r3d"}) {
        if (latestSuccess.contains(QLatin1String(known)))
            order << QLatin1String(known);
    }
    for (const QString& stage : firstSuccessOrder) {
        if (!order.contains(stage))
            order << stage;
    }

    QString rows;
    double total = 0;
    for (const QString& stage : order) {
        const QJsonObject entry = latestSuccess.value(stage);
        const double ms = entry.value(QLatin1String("duration_ms")).toDouble(0);
        total += ms;
        const QDateTime end = QDateTime::fromString(entry.value(QLatin1String("finished_at")).toString(), Qt::ISODate);
        // A stage name comes from a file: a foreign history must not put markup into the page.
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>")
                    .arg(htmlEscape(stageLabel(stage)), formatDuration(ms),
                         end.isValid() ? end.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString());
    }
    // Both arguments go in with one call, so a "%2" inside a stage name in rows is not taken for a
    // placeholder.
    QString html = QStringLiteral("<h2>处理耗时</h2><table><tr><th>阶段</th><th>耗时</th><th>完成时间</th></tr>%1"
                                  "<tr><td><b>合计（各阶段最近一次成功）</b></td><td><b>%2</b></td><td></td></tr></table>")
                       .arg(rows, formatDuration(total));
    if (failures > 0)
        html += QStringLiteral("<p style='color:#9aa'>历史上有 %1 次阶段失败/中断记录，耗时合计只统计各阶段最近一次成功运行。</p>")
                    .arg(failures);
    return html;
}
