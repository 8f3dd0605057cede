#pragma once
// The bytes of a whole file for the readers' path forms: mapped when the system can map it,
// read whole otherwise. The bytes stay valid while the object lives.
//
// Like every whole-file read of the studio (common/whole_file.h: openRegularFile and
// readWholeFile, with the size cap of each kind of file), only a regular file is taken, opened
// without blocking: a FIFO or a device in place of a product never holds the reader up.

#include "common/whole_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

namespace scene {

class FileBytes {
public:
    explicit FileBytes(const QString& path, qint64 maxBytes = kProductFileMaxBytes) : file_(path)
    {
        if (!openRegularFile(file_, maxBytes, &error_))
            return;
        ok_ = true;
        const qint64 size = file_.size();
        if (size <= 0)
            return; // empty
        if (uchar* mapped = file_.map(0, size)) {
            bytes_ = QByteArrayView(reinterpret_cast<const char*>(mapped), static_cast<qsizetype>(size));
            return;
        }
        owned_ = file_.readAll();
        bytes_ = QByteArrayView(owned_);
    }

    // False when the file could not be opened, is no regular file or is larger than the cap.
    bool ok() const { return ok_; }
    // Why it is not ok, naming the file.
    const QString& error() const { return error_; }
    QByteArrayView bytes() const { return bytes_; }

private:
    QFile file_;
    QByteArray owned_;
    QByteArrayView bytes_;
    QString error_;
    bool ok_ = false;
};

} // namespace scene
