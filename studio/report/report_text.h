#pragma once
// The small text pieces of the quality report: escaping of texts that come from files, the
// list, row and figure snippets every section uses, and the labels of the camera codes.

#include <QString>
#include <QStringList>

// "&", "<", ">", '"' and "'" as entities, so a text from a file can stand anywhere in the page,
// inside an attribute value too.
QString htmlEscape(const QString& text);

// Appends "<li class='class'>text</li>"; the text is inserted as given.
void addConclusionItem(QStringList& list, const QString& cssClass, const QString& text);
// Appends one two-cell row of the overview table.
void overviewRowHtml(QString& rows, const QString& label, const QString& value);
// Appends one key-figure block: the value large, the label under it.
void kpiSpanHtml(QString& block, const QString& label, const QString& value);

// Where a camera's initial focal length came from (1 to 5), "未知" otherwise.
QString focalSourceLabel(int code);
// The fixed camera parameters (bit 0 focal length, 1 principal point, 2 distortion).
QString lockFlagsLabel(int bits);
// The RTK solution state of a photo's position, in short.
QString shortRtkFlagLabel(int flag);
