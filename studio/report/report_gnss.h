#pragma once
// The GNSS and control-point sections of the quality report, from the quality file
// "gcpreport.json": the POS difference, the GNSS priors with their verdict, the photos that
// disagree with their priors, and the control- and check-point tables and RMS lines.

#include "report/report_inputs.h"

#include <QJsonObject>
#include <QString>

// Empty when the quality file's object is empty.
QString gnssAndGcpSectionsHtml(const QJsonObject& qualityFile, const CameraMeta& meta);
// The table of one point array ("gcp_control_point_quality", "gcp_check_point_quality");
// empty when the array is empty or absent.
QString gcpResidualTableHtml(const QJsonObject& qualityFile, const QString& key, const QString& heading);
// One RMS line; empty unless the array under the key holds exactly 3 numbers.
QString gcpRmsLineHtml(const QJsonObject& qualityFile, const QString& key, const QString& label);

// The 3 numbers of an array that holds exactly 3 numbers; false otherwise.
bool threeNumbers(const QJsonValue& value, double out[3]);
