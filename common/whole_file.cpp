#include "common/whole_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool saveWholeFile(const QString& path, const QByteArray& bytes, QString* error, MissingFolder missingFolder)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("empty path"));
    const QString folder = QFileInfo(path).absolutePath();
    if (missingFolder == MissingFolder::Create && !QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create folder %1").arg(folder));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // flush(): a short write of the buffered bytes surfaces only here; commit() would rename
    // the torn file over the old one.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

bool openRegularFile(QFile& file, qint64 maxBytes, QString* error, QIODevice::OpenMode mode)
{
    const QString path = file.fileName();
    auto fail = [&](const QString& why) {
        if (error)
            *error = why.arg(QDir::toNativeSeparators(path));
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    // Non-blocking only for the open: a FIFO without a writer would wait in open() itself.
    const int fd = name.isEmpty() ? -1 : ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(QStringLiteral("无法打开文件：%1"));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("不是普通文件：%1"));
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        return fail(QStringLiteral("文件过大：%1（超过 %2 MiB）").arg(QStringLiteral("%1"), QString::number(maxBytes / kMiB)));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(QStringLiteral("无法打开文件：%1"));
    }
    return true;
}

bool readWholeFile(const QString& path, qint64 maxBytes, QByteArray* out, QString* error)
{
    out->clear();
    QFile file(path);
    if (!openRegularFile(file, maxBytes, error))
        return false;
    // Read to its end in blocks, not by its size: a file in /proc reports none, and a file that
    // grows past the cap while it is read is refused too.
    QByteArray bytes;
    bytes.reserve(qsizetype(file.size()));
    constexpr qint64 kBlock = 64 * 1024;
    for (;;) {
        const qsizetype at = bytes.size();
        const qint64 want = qMin(kBlock, maxBytes + 1 - at);
        if (want <= 0)
            break;
        bytes.resize(at + qsizetype(want));
        const qint64 got = file.read(bytes.data() + at, want);
        bytes.resize(at + qsizetype(qMax<qint64>(got, 0)));
        if (got < 0) {
            if (error)
                *error = QStringLiteral("无法读取文件：%1").arg(QDir::toNativeSeparators(path));
            return false;
        }
        if (got == 0)
            break;
    }
    if (bytes.size() > maxBytes) {
        if (error)
            *error = QStringLiteral("文件过大：%1（超过 %2 MiB）").arg(QDir::toNativeSeparators(path), QString::number(maxBytes / kMiB));
        return false;
    }
    *out = std::move(bytes);
    return true;
}
