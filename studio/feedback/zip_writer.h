#pragma once
// A small ZIP archive writer, in memory, entry by entry: UTF-8 names, stored or raw-deflated data
// (zlib, level 9), DOS time stamps, one central directory and the end record. It refuses any entry
// that would make the finished archive larger than its byte cap, and any entry this format subset
// cannot describe (more than 65535 entries, sizes or offsets of 4 GiB or more), leaving the
// archive as it was. No ZIP64, data descriptors, extra fields, comments or encryption.
// A writer belongs to one thread; the CRC table is a compile-time constant shared by all.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

struct ZipEntry {
    QByteArray name;    // UTF-8
    QByteArray data;    // as stored
    quint32 crc32 = 0;  // of the data before compression
    quint32 uncompressedSize = 0;
    quint16 method = 0; // 0 stored, 8 deflated
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    quint32 localOffset = 0;
};

class ZipWriter {
public:
    static constexpr qint64 kLocalHeaderSize = 30;
    static constexpr qint64 kCentralHeaderSize = 46;
    static constexpr qint64 kEndRecordSize = 22;

    // cap: largest archive size in bytes; 0 or less means no cap.
    explicit ZipWriter(qint64 cap);

    // False (nothing changed) when the entry would break the cap or the format's limits.
    bool addEntry(const QString& name, const QByteArray& data, const QDateTime& modified);
    // The complete archive; the writer is unchanged, so a second call gives the same bytes.
    QByteArray finish() const;

    qint64 archiveSize() const { return localBytes + centralBytes + kEndRecordSize; }
    const QList<ZipEntry>& acceptedEntries() const { return entries; }

    // Standard CRC-32 (reflected 0xEDB88320, initial 0xFFFFFFFF, final complement).
    static quint32 crc32(const QByteArray& data);
    // DOS date and time of the local date-time, the year clamped to 1980..2107.
    static void dosDateTime(const QDateTime& time, quint16* dosTime, quint16* dosDate);
    // A raw deflate stream (no zlib header or trailer) at level 9; empty on failure.
    static QByteArray rawDeflate(const QByteArray& data);

private:
    qint64 cap = 0;
    qint64 localBytes = 0;
    qint64 centralBytes = 0;
    QList<ZipEntry> entries;
};
