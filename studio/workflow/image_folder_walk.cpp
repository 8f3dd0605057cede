#include "workflow/image_folder_walk.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

QStringList findImageFiles(const QString& folder)
{
    static const QStringList filters = {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
                                        QStringLiteral("*.tif"), QStringLiteral("*.tiff")};
    QStringList found;
    // Name filters match regardless of letter case unless QDir::CaseSensitive is given.
    QDirIterator it(folder, filters, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

QString imageHeaderProblem(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无法打开");
    const QByteArray head = file.read(8);
    const bool jpeg = head.startsWith(QByteArray("\xFF\xD8\xFF", 3));
    const bool png = head.startsWith(QByteArray("\x89PNG\r\n\x1A\n", 8));
    const bool tiff = head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4));
    if (jpeg || png || tiff)
        return QString();
    return QStringLiteral("不是 JPEG/PNG/TIFF 影像");
}

ImageFileCheck checkImageFiles(const QStringList& paths)
{
    ImageFileCheck check;
    for (const QString& path : paths) {
        const QString problem = imageHeaderProblem(path);
        if (problem.isEmpty())
            check.photos.append(path);
        else
            check.skipped.append({path, problem});
    }
    return check;
}

ImageFileCheck scanImageFolder(const QString& folder)
{
    return checkImageFiles(findImageFiles(folder));
}

ImageFileCheck scanImageFolderWaiting(const QString& folder)
{
    QFutureWatcher<ImageFileCheck> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<ImageFileCheck>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(scanImageFolder, folder));
    if (!watcher.isFinished())
        loop.exec();
    return watcher.result();
}

QStringList skippedFilesLog(const QList<SkippedImageFile>& skipped)
{
    if (skipped.isEmpty())
        return {};
    QStringList lines{QStringLiteral("已跳过 %1 个无法读取的文件：").arg(skipped.size())};
    for (qsizetype i = 0; i < skipped.size() && i < kListedSkippedFiles; ++i)
        lines << QStringLiteral("  %1（%2）").arg(QDir::toNativeSeparators(skipped[i].path), skipped[i].reason);
    if (skipped.size() > kListedSkippedFiles)
        lines << QStringLiteral("  …另有 %1 个").arg(skipped.size() - kListedSkippedFiles);
    return lines;
}

QString noPhotographsText(const QString& folder)
{
    return QStringLiteral("未在所选文件夹中找到影像：%1").arg(QDir::toNativeSeparators(folder));
}

QStringList folderImportLog(const QString& folder, const ImageFileCheck& scan)
{
    if (folder.isEmpty())
        return {};
    QStringList lines;
    if (scan.photos.isEmpty())
        lines << noPhotographsText(folder);
    return lines + skippedFilesLog(scan.skipped);
}
