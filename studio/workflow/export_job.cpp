/*
 * Copies a project's products into a target folder and returns one line of text saying what
 * arrived and what failed. runExportJob first refuses a target that overlaps the working
 * directory, then takes the requested products one after another: the triangulation through the
 * engine or a plain copy, the others through tree and flat copies. Those send their files through
 * copyInto, which checks the path and hands over to copyFileReplacing. The results come back as
 * CopyCount, which productItem turns into an entry of the exported or the failed list. A failed
 * product does not stop the ones after it.
 */
#include "workflow/export_job.h"

#include "report/at_quality_report.h"
#include "workflow/at_xml_export.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kCopyBlock = qint64(1) << 20;
// Counted in bytes of the UTF-8 name, not in characters.
constexpr int kMaxFileNameBytes = 255;

// Works on the text alone: a relative path is taken from the current directory and ".." is folded,
// but symbolic links stay unresolved.
QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// The path with symbolic links resolved as far as it exists; the missing rest appended.
QString resolvedPath(const QString& path)
{
    QString existing = cleanAbsolute(path);
    // Names that do not exist yet, outermost first. With /mnt/link pointing to /data, the path
    // /mnt/link/new/sub stops at /mnt/link, keeps "new" and "sub" here and ends as /data/new/sub.
    QStringList rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.path();
        // The root is its own parent, so the climb must stop here or it would never end.
        if (parent == existing)
            break;
        rest.prepend(info.fileName());
        existing = parent;
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    for (const QString& part : rest)
        canonical += QLatin1Char('/') + part;
    return QDir::cleanPath(canonical);
}

// Copies one file to `destination` when that lies inside `root`; a destination outside it is
// a failure, never a write.
bool copyInto(const QString& source, const QString& destination, const QString& root)
{
    if (!pathLiesInside(destination, root))
        return false;
    return copyFileReplacing(source, destination);
}

void count(CopyCount& c, bool ok)
{
    if (ok)
        ++c.copied;
    else
        ++c.failed;
}

QString productItem(const QString& name, const CopyCount& c, QStringList& failed)
{
    // One failed file moves the whole product to the failed list. A product without files returns
    // an empty name as well but adds no failure, so it shows up in neither list.
    if (c.failed > 0) {
        failed << QStringLiteral("%1（%2 个文件拷贝失败）").arg(name, QString::number(c.failed));
        return {};
    }
    return c.copied > 0 ? name : QString();
}

} // namespace

bool pathLiesInside(const QString& path, const QString& root)
{
    const QString p = cleanAbsolute(path);
    QString r = cleanAbsolute(root);
    // The closing slash keeps /data/out2 from counting as inside /data/out. The root "/" already
    // ends in one.
    if (!r.endsWith(QLatin1Char('/')))
        r += QLatin1Char('/');
    return p.startsWith(r) && p.size() > r.size();
}

QString exportTargetConflict(const QString& targetDir, const QString& workingDir)
{
    // An empty path would otherwise be resolved to the current directory and compared as if that
    // were the project.
    if (workingDir.isEmpty())
        return {};
    const QString target = resolvedPath(targetDir);
    const QString work = resolvedPath(workingDir);
    // Equality is tested separately because pathLiesInside does not count the root itself.
    if (target == work || pathLiesInside(target, work) || pathLiesInside(work, target))
        return QStringLiteral("导出目录不能是工程目录本身、其中的文件夹或包含它的文件夹：%1").arg(QDir::toNativeSeparators(targetDir));
    return {};
}

QString safeExportFileName(const QString& projectName, const QString& suffix)
{
    QString name;
    for (const QChar c : projectName) {
        const bool bad = c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('/') || c == QLatin1Char('\\') ||
                         QStringLiteral("<>:\"|?*").contains(c);
        name += bad ? QLatin1Char('_') : c;
    }
    // Runs after the separators are gone: "a/b..c" has become "a_b..c" and now turns into
    // "a_b__c".
    name.replace(QStringLiteral(".."), QStringLiteral("__"));
    name = name.trimmed();
    if (name.isEmpty() || name == QLatin1String("."))
        name = QStringLiteral("_");
    // Whole characters only, so the UTF-8 name plus the suffix fits one file-name component.
    const int room = kMaxFileNameBytes - int(suffix.toUtf8().size());
    // The suffix "_at.xml" takes 7 bytes and leaves 248, enough for 82 Chinese characters of 3
    // bytes each. A character stored as a surrogate pair loses both halves at once, since half a
    // pair is not valid text.
    while (name.toUtf8().size() > room)
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    return name + suffix;
}

bool copyFileReplacing(const QString& source, const QString& destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(QDir::cleanPath(QDir(destination).absolutePath()));
    const qsizetype slash = to.lastIndexOf('/');
    // Position 0 means the file would sit directly in the root folder, which is refused like a
    // path without a slash.
    if (slash <= 0)
        return false;
    const QByteArray folder = to.left(slash);
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0 && !QDir().mkpath(QFile::decodeName(folder)))
        return false;
    // A file cannot be renamed over a folder, so this is refused before any bytes are copied.
    if (::stat(to.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return false;

    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // A short name of its own beside the destination, so the rename stays on one file system
    // and a destination name of the longest length still has a temporary.
    static std::atomic<unsigned> serial{0};
    QByteArray temporary;
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        // The process id separates running processes and the atomic serial separates threads. If a
        // leftover file still has the name, O_EXCL fails with EEXIST and the next round takes the
        // next number; any other error ends the search.
        temporary = folder + "/.export-" + QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(serial++);
        out = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        ::close(in);
        return false;
    }
    // One block per thread, not one per file: a tree of many small files would otherwise map
    // and unmap a fresh megabyte for each of them.
    thread_local QByteArray buffer(kCopyBlock, Qt::Uninitialized);
    bool ok = true;
    // The kernel copies without a round trip through this process where the file system lets
    // it; otherwise (or when it refuses at once) block by block.
    bool copiedInKernel = false;
    for (off_t total = 0;;) {
        // The null offsets make the call use and advance the positions of both descriptors, so the
        // next round continues where this one ended. One call asks for at most 1 GiB, and larger
        // files take several rounds.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Falling back is possible only while nothing has been copied, because both positions
            // are then still at the start. An error after the first bytes, or one of another kind,
            // fails the copy.
            ok = total == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP);
            break;
        }
        if (n == 0) {
            // Some file systems answer 0 for files whose size they do not know in advance:
            // then the bytes are copied again, block by block.
            struct stat source {};
            copiedInKernel = ::fstat(in, &source) == 0 && source.st_size == total;
            // Both files go back to the start and the output is emptied, so the block loop does
            // not append to bytes that are already there.
            if (!copiedInKernel)
                ok = ::lseek(in, 0, SEEK_SET) == 0 && ::ftruncate(out, 0) == 0 && ::lseek(out, 0, SEEK_SET) == 0;
            break;
        }
        total += n;
    }
    for (; ok && !copiedInKernel;) {
        const ssize_t got = ::read(in, buffer.data(), size_t(kCopyBlock));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        // write may take fewer bytes than offered, so the rest of the block is offered again from
        // where it stopped.
        for (ssize_t done = 0; done < got && ok;) {
            const ssize_t put = ::write(out, buffer.constData() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            ok = put > 0;
            done += put > 0 ? put : 0;
        }
        if (!ok)
            break;
    }
    ::close(in);
    // close stands first so that it runs even after a failed copy; its own result counts because
    // some write errors are reported only then.
    ok = ::close(out) == 0 && ok;
    // rename(2) replaces the old file in one step, and only now that every byte is there.
    if (!ok || ::rename(temporary.constData(), to.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

CopyCount copyTreeFiles(const QString& source, const QString& destination, const QString& root)
{
    CopyCount c;
    // Made before the source is searched, so the folder can be left empty when there is nothing to
    // copy.
    QDir().mkpath(destination);
    const QString limit = root.isEmpty() ? destination : root;
    const QDir base(source);
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // The path relative to the source is put below the destination: source/a/b.bin goes to
        // destination/a/b.bin.
        count(c, copyInto(file, destination + QLatin1Char('/') + base.relativeFilePath(file), limit));
    }
    return c;
}

CopyCount copyFlatFiles(const QString& source, const QString& destination, const QString& root)
{
    CopyCount c;
    QDir().mkpath(destination);
    const QString limit = root.isEmpty() ? destination : root;
    const QFileInfoList files = QDir(source).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& info : files)
        count(c, copyInto(info.absoluteFilePath(), destination + QLatin1Char('/') + info.fileName(), limit));
    return c;
}

CopyCount copyProductTree(const QString& outSub, const QString& prodSub, const QString& dstSub, const ExportJob& job)
{
    const QString destination = job.targetDir + dstSub;
    // Failed files count in files() too. If the output folder holds files that cannot be copied,
    // the failure is reported and the Products folder is not used in their place.
    const CopyCount fromOutput = copyTreeFiles(job.workingDir + QStringLiteral("/output") + outSub, destination, job.targetDir);
    if (fromOutput.files() > 0)
        return fromOutput;
    return copyTreeFiles(job.workingDir + QStringLiteral("/Products") + prodSub, destination, job.targetDir);
}

QString runExportJob(const ExportJob& job)
{
    // Returned in place of the summary, before any folder is made in the target.
    const QString refusal = exportTargetConflict(job.targetDir, job.workingDir);
    if (!refusal.isEmpty())
        return refusal;

    QStringList exported;
    QStringList failed;
    auto add = [&exported](const QString& item) {
        if (!item.isEmpty())
            exported << item;
    };

    if (job.exportAt) {
        const QString xmlPath = job.targetDir + QStringLiteral("/at/") + safeExportFileName(job.projectName, QStringLiteral("_at.xml"));
        QString error;
        bool ok = false;
        if (!pathLiesInside(xmlPath, job.targetDir)) {
            // The engine or the copy is chosen by the ending of the result path: ".bin" in any
            // letter case goes to the engine, anything else needs atXmlPath.
            error = QStringLiteral("拷贝失败");
        } else if (!job.atResultPath.isEmpty() && job.atResultPath.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive)) {
            // The engine writes beside the old file, which is replaced only by a whole new one.
            QDir().mkpath(QFileInfo(xmlPath).absolutePath());
            const QString partial = QFileInfo(xmlPath).absolutePath() + QStringLiteral("/.export-at.xml.part");
            QFile::remove(partial);
            // The rename runs only after the engine has succeeded, and both names share a folder,
            // so it stays on one file system.
            ok = exportAtXmlViaEngine(job.atResultPath, partial, job.workingDir, job.cacheDir, job.tiePoints, job.epsg, &error) &&
                 std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(xmlPath).constData()) == 0;
            // After a successful rename nothing is left under this name; after a failure it clears
            // the partial file.
            QFile::remove(partial);
        } else if (job.atXmlPath.isEmpty()) {
            error = QStringLiteral("没有空三成果文件");
        } else {
            // A failure here leaves the error text empty, and the summary then uses the general
            // copy failure text.
            ok = copyFileReplacing(job.atXmlPath, xmlPath);
        }
        if (ok)
            exported << QStringLiteral("空三XML");
        else
            failed << QStringLiteral("空三XML（%1）").arg(error.isEmpty() ? QStringLiteral("拷贝失败") : error);
    }

    // The order of these blocks is the order of the items in the summary. productItem adds to the
    // failed list itself, while add receives only the name of a complete product or an empty text.
    if (job.b3dm)
        add(productItem(QStringLiteral("3D Tiles"), copyProductTree(QStringLiteral("/model/b3dm"), QStringLiteral("/b3dm"), QStringLiteral("/b3dm"), job), failed));
    if (job.obj)
        add(productItem(QStringLiteral("OBJ"), copyProductTree(QStringLiteral("/model/obj"), QStringLiteral("/obj"), QStringLiteral("/obj"), job), failed));
    if (job.osgb)
        add(productItem(QStringLiteral("OSGB"), copyProductTree(QStringLiteral("/model/osgb"), QStringLiteral("/osgb"), QStringLiteral("/osgb"), job), failed));
    if (job.las)
        add(productItem(QStringLiteral("LAS"), copyProductTree(QStringLiteral("/pointcloud/las"), QStringLiteral("/las"), QStringLiteral("/las"), job), failed));
    if (job.ortho) {
        const QString destination = job.targetDir + QStringLiteral("/dom");
        CopyCount c = copyFlatFiles(job.workingDir + QStringLiteral("/output/images"), destination, job.targetDir);
        // The second folder is searched only when the first gave no file at all, copied or failed.
        if (c.files() == 0)
            c = copyTreeFiles(job.workingDir + QStringLiteral("/Products/tiff"), destination, job.targetDir);
        add(productItem(QStringLiteral("正射"), c, failed));
    }
    if (job.report) {
        // An empty path means there is no report to copy; it is passed over without an entry in
        // either list.
        const QString page = buildAtQualityReport(job.workingDir);
        if (!page.isEmpty()) {
            const QString destination = job.targetDir + QStringLiteral("/report/") + QFileInfo(page).fileName();
            if (copyInto(page, destination, job.targetDir))
                exported << QStringLiteral("质量报告");
            else
                failed << QStringLiteral("质量报告（拷贝失败）");
        }
    }

    // When everything requested failed, the line still starts with the text for nothing to export,
    // and the failures follow it.
    QString summary = exported.isEmpty() ? QStringLiteral("没有可导出的内容") : exported.join(QStringLiteral("、"));
    if (!failed.isEmpty())
        summary += QStringLiteral("；失败：%1").arg(failed.join(QStringLiteral("、")));
    return summary;
}
