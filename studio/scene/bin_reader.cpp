/*
 * Hands out values and byte runs from a file or a memory span, with take() as the gate that checks
 * length. File data passes through buffer_, which fill() tops up when its unread part is too
 * short. Once ok_ turns false nothing sets it again, so later reads yield zeros and skips do
 * nothing.
 */
#include "scene/bin_reader.h"
#include "common/whole_file.h"

namespace scene {

BinReader::BinReader(const QString& path) : file_(path)
{
    // Unbuffered: this class buffers in large blocks itself, so the bytes are copied once.
    ok_ = openRegularFile(file_, kProductFileMaxBytes, nullptr, QIODevice::ReadOnly | QIODevice::Unbuffered);
}

BinReader::BinReader(QByteArrayView bytes) : memory_(bytes), inMemory_(true)
{
    ok_ = true;
}

double BinReader::readDouble()
{
    const char* p = take(sizeof(double));
    return p ? doubleAt(p) : 0.0;
}

QByteArray BinReader::readBytes(int n)
{
    if (n <= 0)
        return {};
    // Split into blocks because take() refuses more than kBlockSize; a failure midway returns all
    // zeros, not a partly filled array.
    QByteArray out(n, '\0');
    qsizetype done = 0;
    while (done < n) {
        const qsizetype part = qMin<qsizetype>(n - done, kBlockSize);
        const char* p = take(part);
        if (!p)
            return QByteArray(n, '\0');
        std::memcpy(out.data() + done, p, static_cast<size_t>(part));
        done += part;
    }
    return out;
}

void BinReader::skip(std::int64_t n)
{
    if (!ok_ || n <= 0)
        return;
    if (inMemory_) {
        // Past the end: the next read comes up short.
        pos_ = n > memory_.size() - pos_ ? memory_.size() : pos_ + static_cast<qsizetype>(n);
        return;
    }
    const qsizetype buffered = end_ - pos_;
    if (n <= buffered) {
        pos_ += static_cast<qsizetype>(n);
        return;
    }
    // The file position already lies behind the buffered bytes, so only the remainder is sought:
    // with 100 bytes buffered, a skip of 250 seeks 150 further.
    const std::int64_t rest = n - buffered;
    pos_ = end_ = 0;
    if (!file_.seek(file_.pos() + rest))
        ok_ = false;
}

const char* BinReader::take(qsizetype n)
{
    if (!ok_ || n < 0 || n > kBlockSize)
        return (ok_ = false, nullptr);
    if (inMemory_) {
        if (memory_.size() - pos_ < n)
            return (ok_ = false, nullptr);
        const char* p = memory_.data() + pos_;
        pos_ += n;
        return p;
    }
    if (end_ - pos_ < n && !fill(n))
        return (ok_ = false, nullptr);
    const char* p = buffer_.data() + pos_;
    pos_ += n;
    return p;
}

bool BinReader::fill(qsizetype n)
{
    // A small file gets a buffer of its own size; large ones read a block at a time.
    if (qsizetype(buffer_.size()) < n || buffer_.empty()) {
        // A 300-byte file still gets 4096 bytes, a 5 MiB file 1 MiB. Growing the vector later
        // keeps the unread bytes in place.
        const qsizetype wanted = qBound<qsizetype>(4096, file_.size(), kBlockSize);
        buffer_.resize(static_cast<size_t>(qMax(n, wanted)));
    }
    // Unread bytes move to the front so that the span stays contiguous when a value straddles two
    // reads.
    const qsizetype left = end_ - pos_;
    if (left > 0 && pos_ > 0)
        std::memmove(buffer_.data(), buffer_.data() + pos_, static_cast<size_t>(left));
    pos_ = 0;
    end_ = left;
    while (end_ < n) {
        const qint64 got = file_.read(buffer_.data() + end_, qsizetype(buffer_.size()) - end_);
        if (got <= 0)
            return false;
        end_ += got;
    }
    return true;
}

} // namespace scene
