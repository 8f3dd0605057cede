/*
 * Small text helpers for the report: one escapes text, three append HTML fragments to a string or
 * list of the caller, and the rest turn numeric codes into labels. The appending helpers insert
 * their arguments unescaped, so text from files must pass through htmlEscape first.
 */
#include "report/report_text.h"

QString htmlEscape(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    // A single pass over the input never sees its own output, so the "&" of a new entity is not
    // escaped again: "a<b" becomes "a&lt;b".
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

void addConclusionItem(QStringList& list, const QString& cssClass, const QString& text)
{
    list.append(QStringLiteral("<li class='%1'>%2</li>").arg(cssClass, text));
}

void overviewRowHtml(QString& rows, const QString& label, const QString& value)
{
    rows += QStringLiteral("<tr><td style='width:200px'>%1</td><td>%2</td></tr>").arg(label, value);
}

void kpiSpanHtml(QString& block, const QString& label, const QString& value)
{
    // The value comes first in the markup, so the arguments are swapped against the parameter
    // order.
    block += QStringLiteral("<span class='kpi'><b>%1</b>%2</span>").arg(value, label);
}

QString focalSourceLabel(int code)
{
    switch (code) {
    case 1: return QStringLiteral("XMP 预标定");
    case 2: return QStringLiteral("内置机型表");
    case 3: return QStringLiteral("传感器库");
    case 4: return QStringLiteral("35mm 等效");
    case 5: return QStringLiteral("默认估计");
    default: return QStringLiteral("未知");
    }
}

QString lockFlagsLabel(int bits)
{
    if (bits == 0)
        return QStringLiteral("无");
    // Bits combine: 5 is 1 + 4 and gives "焦距+畸变". Other bits add no name.
    QStringList parts;
    if (bits & 1)
        parts << QStringLiteral("焦距");
    if (bits & 2)
        parts << QStringLiteral("主点");
    if (bits & 4)
        parts << QStringLiteral("畸变");
    return parts.join(QLatin1Char('+'));
}

QString shortRtkFlagLabel(int flag)
{
    switch (flag) {
    case 0: return QStringLiteral("无 RTK");
    case 16: return QStringLiteral("单点");
    case 34: return QStringLiteral("浮点");
    case 50: return QStringLiteral("固定");
    // Also takes the -1 that stands for a flag not given.
    default: return QStringLiteral("-");
    }
}
