#pragma once
// A forward-only, bounds-checked cursor over a binary file, read in large blocks, or over bytes
// already in memory. Every read
// and skip happens only while ok() is true; a read that finds fewer bytes than asked for, or
// a skip that fails, clears ok(). A value that was not read is 0, so a parser can run a few
// reads and test ok() once after them. All numbers are little-endian.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <vector>

namespace scene {

class BinReader {
public:
    // The largest span take() hands out at once.
    static constexpr qsizetype kBlockSize = qsizetype(1) << 20;

    explicit BinReader(const QString& path);
    // Over bytes in memory, which must outlive the reader; take() then hands out spans of them.
    explicit BinReader(QByteArrayView bytes);

    bool ok() const { return ok_; }

    std::int32_t readInt32() { return read<std::int32_t>(); }
    std::uint8_t readUInt8() { return read<std::uint8_t>(); }
    double readDouble();
    // n bytes from the file; zeros when they could not be read (ok() then false).
    QByteArray readBytes(int n);
    // Moves n bytes forward without reading them. Skipping past the end is caught by the next
    // read, which comes up short.
    void skip(std::int64_t n);

    // The next n bytes (at most kBlockSize) as one contiguous span, valid until the next call;
    // null, with ok() cleared, when fewer than n remain.
    const char* take(qsizetype n);

    static std::int32_t int32At(const char* p) { return qFromLittleEndian<std::int32_t>(p); }
    static double doubleAt(const char* p)
    {
        const std::uint64_t bits = qFromLittleEndian<std::uint64_t>(p);
        double d;
        static_assert(sizeof d == sizeof bits);
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    template <typename T>
    T read()
    {
        const char* p = take(sizeof(T));
        return p ? qFromLittleEndian<T>(p) : T(0);
    }
    bool fill(qsizetype n);

    QFile file_;
    QByteArrayView memory_;  // the bytes when reading from memory
    bool inMemory_ = false;
    std::vector<char> buffer_;
    qsizetype pos_ = 0; // first unread byte in buffer_
    qsizetype end_ = 0; // one past the last buffered byte
    bool ok_ = false;
};

} // namespace scene

