#pragma once
// Small text helpers shared by the control-point and position import dialogs. Files are decoded
// as UTF-8 (a byte-order mark honoured) and split at "\r\n", "\n" or "\r". Reentrant.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// Up to maxLines first lines of a text file, without their line ends; empty when the file
// cannot be opened or maxLines is 0 or less.
QStringList readFirstLines(const QString& path, int maxLines);

// Hands each line of a text file to visit, in order, until visit returns false or the file
// ends; false when the file cannot be opened.
bool forEachTextLine(const QString& path, const std::function<bool(const QString&)>& visit);
// The same over a file's bytes in memory.
void forEachTextLineInBytes(const QByteArray& bytes, const std::function<bool(const QString&)>& visit);

// The fields of one delimited line, after trimming it. A line with ',' splits at ',', else one
// with ';' at ';', else one with tabs and no blank at tabs: in these an empty cell keeps its
// column. Anything else splits at runs of white space. Fields are not trimmed; a blank line
// gives no field.
QStringList splitFieldsLine(const QString& line);
