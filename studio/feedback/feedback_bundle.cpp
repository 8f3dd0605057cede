// The feedback bundle: one zip archive of the report, the description with the environment, the
// screenshots and, when asked for, the session log, the engine's crash reports, log and dumps.
#include "feedback/feedback_dialog.h"
#include "common/whole_file.h"
#include "feedback/zip_writer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace {

constexpr int kSessionLogLines = 20000;
constexpr qint64 kCrashReportTail = 1048576;
constexpr qint64 kEngineLogTail = 31457280;

// The last `limit` bytes of a file (all of it when smaller); empty when it does not open.
QByteArray readTail(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!openRegularFile(file, kProductFileMaxBytes))
        return {};
    const qint64 size = file.size();
    if (size > limit)
        file.seek(size - limit);
    // The engine may still be writing: never more than the limit.
    return file.read(limit);
}

// Plain files directly in the folder, newest first. Links are not followed: a link in the working
// directory would put a file from anywhere into the upload.
QFileInfoList engineFiles(const QDir& dir, const QString& pattern)
{
    return dir.entryInfoList({pattern}, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Time);
}

} // namespace

QString FeedbackDialog::environmentText(const QString& project, const QByteArray& machineId)
{
    const QString device = machineId.isEmpty()
        ? QStringLiteral("unknown (no machine id)")
        : QString::fromLatin1(QCryptographicHash::hash(machineId, QCryptographicHash::Sha256).toHex().left(16));
    return QStringLiteral("app=%1 %2\nos=%3\ncpu=%4\ndevice=%5\nproject=%6\ntime=%7")
        .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion(), QSysInfo::prettyProductName(),
             QSysInfo::currentCpuArchitecture(), device, project,
             QDateTime::currentDateTime().toString(Qt::ISODate));
}

QString FeedbackDialog::environmentText() const
{
    return environmentText(projectName, QSysInfo::machineUniqueId());
}

FeedbackDialog::Bundle FeedbackDialog::buildBundle(const BundleInput& input)
{
    return buildBundle(input, kBundleCap);
}

FeedbackDialog::Bundle FeedbackDialog::buildBundle(const BundleInput& input, qint64 cap)
{
    Bundle bundle;
    const QDateTime now = QDateTime::currentDateTime();
    ZipWriter writer(cap);

    QJsonObject meta{{QStringLiteral("summary"), input.summary}, {QStringLiteral("account"), input.account}};
    bundle.meta = QJsonDocument(meta).toJson(QJsonDocument::Compact);
    QJsonObject report = meta;
    report.insert(QStringLiteral("description"), input.description);
    report.insert(QStringLiteral("environment"), input.environment);
    report.insert(QStringLiteral("project"), input.project);
    report.insert(QStringLiteral("working_dir"), input.workingDir);
    report.insert(QStringLiteral("screenshots"), static_cast<int>(input.screenshots.size()));
    report.insert(QStringLiteral("time"), now.toString(Qt::ISODate));
    writer.addEntry(QStringLiteral("feedback.json"), QJsonDocument(report).toJson(QJsonDocument::Indented), now);
    writer.addEntry(QStringLiteral("description.txt"),
                    (input.description + QStringLiteral("\n\n---\n") + input.environment).toUtf8(), now);

    for (qsizetype i = 0; i < input.screenshots.size(); ++i) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        input.screenshots[i].save(&buffer, "PNG");
        const QString name = QStringLiteral("screenshots/shot%1.png").arg(i + 1);
        if (!writer.addEntry(name, png, now))
            bundle.skipped << name;
    }

    if (input.includeLogs) {
        if (!input.sessionLog.isEmpty()) {
            const QStringList tail = input.sessionLog.mid(qMax<qsizetype>(0, input.sessionLog.size() - kSessionLogLines));
            const QString name = QStringLiteral("logs/session.log");
            if (!writer.addEntry(name, tail.join(QLatin1Char('\n')).toUtf8(), now))
                bundle.skipped << name;
        }
        const QDir dir(input.workingDir);
        if (!input.workingDir.isEmpty() && dir.exists()) {
            for (const QFileInfo& report : engineFiles(dir, QStringLiteral("crash_*.txt"))) {
                if (!writer.addEntry(QStringLiteral("crash/") + report.fileName(),
                                     readTail(report.absoluteFilePath(), kCrashReportTail), report.lastModified()))
                    bundle.skipped << report.fileName();
            }

            const QFileInfo log(dir.filePath(QStringLiteral("log.txt")));
            if (log.isFile() && !log.isSymLink() && log.size() > 0) {
                const QString name = QStringLiteral("logs/engine_log.txt");
                if (!writer.addEntry(name, readTail(log.absoluteFilePath(), kEngineLogTail), log.lastModified()))
                    bundle.skipped << name;
            }

            // A dump is useless without its header: one larger than the archive may hold is left
            // out whole, never cut to its last bytes.
            const qint64 dumpLimit = cap > 0 ? cap : kBundleCap;
            for (const QFileInfo& dump : engineFiles(dir, QStringLiteral("crash_*.dmp"))) {
                if (dump.size() == 0)
                    continue;
                if (dump.size() > dumpLimit) {
                    bundle.skipped << dump.fileName();
                    continue;
                }
                if (!writer.addEntry(QStringLiteral("crash/") + dump.fileName(),
                                     readTail(dump.absoluteFilePath(), dumpLimit), dump.lastModified()))
                    bundle.skipped << dump.fileName();
            }
        }
    }

    bundle.zip = writer.finish();
    return bundle;
}
