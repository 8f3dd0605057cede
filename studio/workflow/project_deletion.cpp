#include "workflow/project_deletion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// A path in the forms it can be compared in: as given (absolute, cleaned) and resolved.
QStringList pathForms(const QFileInfo& info)
{
    QStringList forms{QDir::cleanPath(info.absoluteFilePath())};
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty() && canonical != forms.first())
        forms << canonical;
    return forms;
}

struct Keep {
    QSet<QString> photos;
    bool isPhoto(const QFileInfo& info) const
    {
        for (const QString& f : pathForms(info))
            if (photos.contains(f))
                return true;
        return false;
    }
    bool holdsPhoto(const QFileInfo& folder) const
    {
        for (const QString& f : pathForms(folder)) {
            const QString prefix = f + QLatin1Char('/');
            for (const QString& p : photos)
                if (p.startsWith(prefix))
                    return true;
        }
        return false;
    }
};

// Empties a folder but what must stay; true when nothing that should go is left.
bool prune(const QString& folder, const Keep& keep)
{
    bool ok = true;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        if (e.isSymLink()) {
            // A link goes as a link; what it points to is not the project's to delete.
            if (!keep.photos.contains(QDir::cleanPath(e.absoluteFilePath())))
                ok = QFile::remove(e.absoluteFilePath()) && ok;
            continue;
        }
        if (e.isDir()) {
            if (keep.holdsPhoto(e))
                ok = prune(e.absoluteFilePath(), keep) && ok;
            else
                ok = QDir(e.absoluteFilePath()).removeRecursively() && ok;
        } else if (!keep.isPhoto(e)) {
            ok = QFile::remove(e.absoluteFilePath()) && ok;
        }
    }
    return ok;
}

} // namespace

bool removeProjectFolderKeepingPhotos(const QString& dir, const QStringList& photos)
{
    const QFileInfo root(dir);
    if (!root.exists())
        return true;
    Keep keep;
    for (const QString& p : photos) {
        const QFileInfo info(p);
        for (const QString& f : pathForms(info))
            keep.photos.insert(f);
    }
    if (!keep.holdsPhoto(root))
        return QDir(dir).removeRecursively();
    return prune(dir, keep);
}
