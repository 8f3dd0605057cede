#pragma once
// The triangulation as an XML exchange file, converted by the engine shell: a one-off
// "export_at_xml" task file in the project's cache folder, run with the engine's "run" command
// as a child process that the calling thread waits for (at most ten minutes). Never call it on
// the GUI thread.

#include <QJsonObject>
#include <QString>

// The task of one conversion; "epsg" only when the code is above 0 (else the block's own local
// east-north-up frame).
QJsonObject atXmlExportTask(const QString& atPath, const QString& xmlOutputPath, const QString& workingDir,
                            bool exportTiePoints, int epsg);

// True when the engine exited with 0 and the XML file exists. On failure `errorText` (when
// given) receives the reason: no engine, the task file not written, the engine not started,
// the time-out, or the exit code with the last 300 characters of its output.
bool exportAtXmlViaEngine(const QString& atPath, const QString& xmlOutputPath, const QString& workingDir,
                          const QString& cacheDir, bool exportTiePoints, int epsg, QString* errorText);
