#pragma once
// The bytes of a whole file for the readers' path forms: mapped when the system can map it,
// read whole otherwise. The bytes stay valid while the object lives.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

namespace scene {

class FileBytes {
public:
    explicit FileBytes(const QString& path) : file_(path)
    {
        if (!file_.open(QIODevice::ReadOnly))
            return;
        ok_ = true;
        const qint64 size = file_.size();
        if (size <= 0)
            return; // empty, or a special file whose size is unknown: nothing to read here
        if (uchar* mapped = file_.map(0, size)) {
            bytes_ = QByteArrayView(reinterpret_cast<const char*>(mapped), static_cast<qsizetype>(size));
            return;
        }
        owned_ = file_.readAll();
        bytes_ = QByteArrayView(owned_);
    }

    // False when the file could not be opened.
    bool ok() const { return ok_; }
    QByteArrayView bytes() const { return bytes_; }

private:
    QFile file_;
    QByteArray owned_;
    QByteArrayView bytes_;
    bool ok_ = false;
};

} // namespace scene
