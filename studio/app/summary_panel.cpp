/*
 * Turns a project record into a few rows of rich text and puts them into one label. `refresh`
 * hands the record to `summaryHtml`, which translates the stored words and numbers through the
 * helpers below and builds the rows with `summaryRowHtml`, where the escaping happens. The text
 * building is static and touches no widget. The panel keeps no pointer to the record, so a later
 * change to the project shows after the next `refresh`.
 */
#include "app/summary_panel.h"

#include "core/project_record.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// A word outside this list comes back unchanged: a type "abc" is shown as "abc". The result is
// therefore not always our own text and must be escaped before it reaches the label.
QString taskTypeText(const QString& type)
{
    if (type == QLatin1String("at"))
        return QStringLiteral("空三");
    if (type == QLatin1String("at_ortho"))
        return QStringLiteral("空三 + 二维");
    if (type == QLatin1String("at_mesh"))
        return QStringLiteral("空三 + 模型（Mesh）");
    if (type == QLatin1String("at_gaussian"))
        return QStringLiteral("空三 + 高斯泼溅");
    if (type == QLatin1String("at_ortho_mesh"))
        return QStringLiteral("空三 + 二维 + 模型（Mesh）");
    return type;
}

// 2 and 3 share one text. Any other number, such as 4 or -1, gives an empty string, and the row
// then appears with its label and no value.
QString sceneModeText(int mode)
{
    switch (mode) {
    case 0:
        return QStringLiteral("普通");
    case 1:
        return QStringLiteral("环绕");
    case 2:
    case 3:
        return QStringLiteral("巡检");
    default:
        return {};
    }
}

// Counts from 1 (high) to 3 (low); 0 is no valid quality here and leaves the value empty.
QString qualityText(int quality)
{
    switch (quality) {
    case 1:
        return QStringLiteral("高");
    case 2:
        return QStringLiteral("中");
    case 3:
        return QStringLiteral("低");
    default:
        return {};
    }
}

} // namespace

SummaryPanel::SummaryPanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(4);

    auto* title = new QLabel(QStringLiteral("工程设置"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold; color: %1;").arg(QStringLiteral("#d6d8de")));
    layout->addWidget(title);

    body = new QLabel(this);
    body->setObjectName(QStringLiteral("summaryBody"));
    body->setWordWrap(true);
    // Set explicitly, so the label does not have to guess from the text whether it is markup.
    body->setTextFormat(Qt::RichText);
    body->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    body->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(QStringLiteral("#d6d8de")));
    layout->addWidget(body, 1);
}

QString SummaryPanel::heightModeText(int verticalMode)
{
    return verticalMode == 0 ? QStringLiteral("椭球高") : QStringLiteral("正常高");
}

// One `arg` call with three strings fills the places in a single pass. A value that itself
// contains "%1" stays as typed; chained calls would substitute into it.
QString SummaryPanel::summaryRowHtml(const QString& label, const QString& value)
{
    // The task type is whatever word the project file holds; as rich text it could carry markup.
    return QStringLiteral("<span style='color:%1'>%2</span>\u3000%3<br/>")
        .arg(QStringLiteral("#8b8f99"), label.toHtmlEscaped(), value.toHtmlEscaped());
}

// "at_ortho_mesh" passes through both blocks: with `obj` and `geotiff` set it gives "OBJ", then
// "正射 GeoTIFF". A flag that does not belong to the type is ignored, so "at_mesh" with `geotiff`
// set lists no GeoTIFF.
QStringList SummaryPanel::outputList(const ProjectRecord& record)
{
    QStringList outputs;
    const QString& type = record.taskType;
    if (type == QLatin1String("at_mesh") || type == QLatin1String("at_ortho_mesh")) {
        if (record.b3dm)
            outputs << QStringLiteral("3D Tiles");
        if (record.osgb)
            outputs << QStringLiteral("OSGB");
        if (record.obj)
            outputs << QStringLiteral("OBJ");
        if (record.las)
            outputs << QStringLiteral("LAS");
    }
    if (type == QLatin1String("at_ortho") || type == QLatin1String("at_ortho_mesh")) {
        if (record.geotiff)
            outputs << QStringLiteral("正射 GeoTIFF");
        if (record.tile2d)
            outputs << QStringLiteral("2D 瓦片");
    }
    // Reached by the types neither block handles, such as "at" and "at_gaussian", and by a mesh or
    // ortho type with all its flags off. The list is never empty.
    if (outputs.isEmpty())
        outputs << QStringLiteral("空三成果");
    return outputs;
}

QString SummaryPanel::summaryHtml(const ProjectRecord* record)
{
    if (!record)
        return QStringLiteral("<i>未打开工程</i>");
    QString html;
    html += summaryRowHtml(QStringLiteral("工程类型"), taskTypeText(record->taskType));
    html += summaryRowHtml(QStringLiteral("空三模式"), sceneModeText(record->sceneMode));
    html += summaryRowHtml(QStringLiteral("重建质量"), qualityText(record->quality));
    html += summaryRowHtml(QStringLiteral("输出成果"), outputList(*record).join(QStringLiteral("、")));
    // The number fills %1 first, then the height text takes %2: 4326 with vertical mode 0 reads
    // "EPSG:4326 · 椭球高".
    html += summaryRowHtml(QStringLiteral("成果/控制点坐标系"),
                           QStringLiteral("EPSG:%1 · %2").arg(record->outputEpsg).arg(heightModeText(record->outputVertical)));
    html += summaryRowHtml(QStringLiteral("影像位置坐标系"), QStringLiteral("EPSG:%1 · %2（数据决定）")
                                                                 .arg(record->inputEpsg)
                                                                 .arg(heightModeText(record->inputVertical)));
    return html;
}

void SummaryPanel::refresh(const ProjectRecord* record)
{
    body->setText(summaryHtml(record));
}
