#pragma once
// The "处理耗时" section of the quality report: for every stage its most recent successful run
// from "run_history.json", the sum of those, and how many failed or interrupted runs there were.

#include <QJsonArray>
#include <QString>

// Empty when no stage of the history ever succeeded.
QString runHistoryTableHtml(const QJsonArray& history);
// Whole seconds, rounded: "59 s", "1 min 0 s", "1 h 1 min".
QString formatDuration(double milliseconds);
// The Chinese name of a stage; an unknown stage keeps its own name (not escaped).
QString stageLabel(const QString& stage);
