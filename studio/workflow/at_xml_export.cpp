/*
 * Converts a triangulation to XML by writing a task file, running the engine on it and judging the
 * result by exit status and output file. The steps depend on each other and stop at the first
 * failure, which leaves its reason through fail. The calling thread is blocked throughout.
 */
#include "workflow/at_xml_export.h"

#include "common/task_files.h"
#include "core/algorithm_client.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

namespace {

// 600000 ms is ten minutes; the time-out message spells that figure out, so change both together.
constexpr int kExportTimeoutMs = 600000;
constexpr int kOutputTailChars = 300;

// Returns false in every case, so a caller can record the reason and leave in one statement. A
// null errorText just drops the reason.
bool fail(QString* errorText, const QString& why)
{
    if (errorText)
        *errorText = why;
    return false;
}

} // namespace

QJsonObject atXmlExportTask(const QString& atPath, const QString& xmlOutputPath, const QString& workingDir,
                            bool exportTiePoints, int epsg)
{
    QJsonObject task{{QStringLiteral("api_version"), 1},
                     {QStringLiteral("function"), QStringLiteral("export_at_xml")},
                     {QStringLiteral("working_dir"), workingDir},
                     {QStringLiteral("at_path"), atPath},
                     {QStringLiteral("xml_output_path"), xmlOutputPath},
                     {QStringLiteral("export_tie_points"), exportTiePoints}};
    if (epsg > 0)
        task.insert(QStringLiteral("epsg"), epsg);
    return task;
}

bool exportAtXmlViaEngine(const QString& atPath, const QString& xmlOutputPath, const QString& workingDir,
                          const QString& cacheDir, bool exportTiePoints, int epsg, QString* errorText)
{
    const QString engine = locateEngine();
    if (engine.isEmpty())
        return fail(errorText, QStringLiteral("未找到引擎 vorn-engine.exe"));

    // The file name is fixed, so two exports with the same cacheDir share one task file and must
    // not run at the same time.
    const QString path = cacheDir + QStringLiteral("/task_export_at_xml.json");
    if (!writeScrambledJson(path, QJsonDocument(atXmlExportTask(atPath, xmlOutputPath, workingDir, exportTiePoints, epsg))))
        return fail(errorText, QStringLiteral("无法写入任务文件 %1").arg(path));

    QProcess process;
    // Error output joins standard output, so the readAll below picks up both for the failure text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(engine, {QStringLiteral("run"), path}, QIODevice::ReadWrite);
    // An engine that cannot be started says so, instead of passing for the ten-minute limit.
    if (!process.waitForStarted(30000))
        return fail(errorText, QStringLiteral("无法启动引擎 %1：%2").arg(engine, process.errorString()));
    if (!process.waitForFinished(kExportTimeoutMs)) {
        process.kill();
        // kill() does not wait for the process to end. This gives it up to five seconds, so that
        // `process` is not destroyed while its child is still running.
        process.waitForFinished(5000);
        return fail(errorText, QStringLiteral("引擎导出超时（10 分钟）"));
    }
    // A crash is tested first because the exit code means something only after a normal exit. The
    // file test catches an engine that reports 0 but left no XML.
    if (process.exitStatus() == QProcess::CrashExit || process.exitCode() != 0 || !QFileInfo::exists(xmlOutputPath)) {
        // Trimmed before cutting, so trailing line breaks do not use up the 300 characters.
        const QString tail = QString::fromLocal8Bit(process.readAll()).trimmed().right(kOutputTailChars);
        // Exit code 3 with the output "no points" reads "引擎退出码 3：no points"; without output it
        // ends after the 3.
        return fail(errorText, QStringLiteral("引擎退出码 %1%2")
                                   .arg(QString::number(process.exitCode()),
                                        tail.isEmpty() ? QString() : QStringLiteral("：%1").arg(tail)));
    }
    return true;
}
