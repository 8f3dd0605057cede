/*
 * Works from the end of the archive: the last 22 bytes give the entry count and the start of the
 * directory, each directory record leads to a local header, and that to the data. Sizes and CRCs
 * are those the directory records; comparing a CRC with the data is left to the test.
 */
#pragma once
// Reads a ZIP archive back for the tests, independently of the writer: the central directory,
// each entry's local header and its stored or raw-deflated data (zlib). Entries by name, in order.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <zlib.h>

struct ReadEntry {
    QString name;
    QByteArray data;
    int method = -1;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    quint32 crc = 0;
};

// Reads n little-endian bytes, highest first: 34 12 gives 0x12, then 0x1234. n is at most 4, and
// at + n must lie within b.
inline quint32 zipLe(const QByteArray& b, qsizetype at, int n)
{
    quint32 v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
    return v;
}

inline QByteArray rawInflate(const QByteArray& in, qsizetype size)
{
    QByteArray out(size, '\0');
    z_stream s{};
    // Negative window bits mean a bare deflate stream, as ZIP keeps no zlib header or trailer.
    inflateInit2(&s, -MAX_WBITS);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&s, Z_FINISH);
    inflateEnd(&s);
    // The buffer is not grown, so a non-zero size that is too small also yields the marker text,
    // which then fails the caller's comparison.
    return rc == Z_STREAM_END || (rc == Z_BUF_ERROR && size == 0) ? out : QByteArray("<inflate failed>");
}

// Empty on any structural fault.
inline QList<ReadEntry> readZip(const QByteArray& zip)
{
    QList<ReadEntry> entries;
    if (zip.size() < 22 || zipLe(zip, zip.size() - 22, 4) != 0x06054b50u)
        return {};
    const qsizetype end = zip.size() - 22;
    const int count = static_cast<int>(zipLe(zip, end + 10, 2));
    qsizetype at = zipLe(zip, end + 16, 4);
    for (int i = 0; i < count; ++i) {
        if (zipLe(zip, at, 4) != 0x02014b50u)
            return {};
        ReadEntry e;
        e.method = static_cast<int>(zipLe(zip, at + 10, 2));
        e.dosTime = static_cast<quint16>(zipLe(zip, at + 12, 2));
        e.dosDate = static_cast<quint16>(zipLe(zip, at + 14, 2));
        e.crc = zipLe(zip, at + 16, 4);
        const qsizetype stored = zipLe(zip, at + 20, 4);
        const qsizetype size = zipLe(zip, at + 24, 4);
        const int nameLength = static_cast<int>(zipLe(zip, at + 28, 2));
        const qsizetype local = zipLe(zip, at + 42, 4);
        e.name = QString::fromUtf8(zip.mid(at + 46, nameLength));
        // The local header has its own name and extra lengths, which may differ from the
        // directory's. With local at 0, a 9-byte name and no extra field, the data starts at 39.
        const qsizetype dataAt = local + 30 + zipLe(zip, local + 26, 2) + zipLe(zip, local + 28, 2);
        const QByteArray raw = zip.mid(dataAt, stored);
        e.data = e.method == 8 ? rawInflate(raw, size) : raw;
        entries.append(e);
        // Counts on records without an extra field or comment; either would make the next
        // signature check fail and the result empty.
        at += 46 + nameLength;
    }
    return entries;
}

// The result points into entries, so the list must outlive it unchanged. Null when no name
// matches.
inline const ReadEntry* findEntry(const QList<ReadEntry>& entries, const QString& name)
{
    for (const ReadEntry& e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

inline QStringList entryNames(const QList<ReadEntry>& entries)
{
    QStringList names;
    for (const ReadEntry& e : entries)
        names << e.name;
    return names;
}
