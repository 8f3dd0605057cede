/*
 * Builds a ZIP archive in memory in two phases. addEntry compresses and checks each file, then
 * keeps it in the entry list while running totals track the bytes of the local part and of the
 * central directory. finish allocates exactly the size those totals give and writes the local
 * headers with their data, the directory and the end record in one pass over the buffer. The
 * totals, the header size constants and the fields written must therefore agree to the byte.
 */
#include "feedback/zip_writer.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <limits>

namespace {

// Built by the compiler: bundles are written on pool threads, and a table filled on first use
// would race between them.
constexpr std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        // Each entry is its index pushed through eight shift steps. For 128, seven plain shifts
        // leave 1, and the eighth drops that bit and yields 0xEDB88320.
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[n] = c;
    }
    return table;
}

constexpr std::array<quint32, 256> kCrcTable = makeCrcTable();
// Two known entries are checked at compile time, so a slip in the generator stops the build.
static_assert(kCrcTable[1] == 0x77073096u && kCrcTable[255] == 0x2D02EF8Du);

constexpr qint64 kMaxEntries = 0xFFFF;
constexpr qint64 kMaxField = std::numeric_limits<quint32>::max();
constexpr quint16 kVersion = 20;
constexpr quint16 kUtf8Names = 0x0800;

void put16(char*& p, quint16 v)
{
    *p++ = static_cast<char>(v & 0xFF);
    *p++ = static_cast<char>(v >> 8);
}

// Writes the low byte first, as ZIP requires: 0x04034b50 becomes 50 4B 03 04. The pointer is
// passed by reference and moves on; the caller guarantees the room.
void put32(char*& p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        *p++ = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putBytes(char*& p, const QByteArray& bytes)
{
    if (!bytes.isEmpty())
        memcpy(p, bytes.constData(), static_cast<size_t>(bytes.size()));
    p += bytes.size();
}

} // namespace

ZipWriter::ZipWriter(qint64 byteCap) : cap(byteCap) {}

quint32 ZipWriter::crc32(const QByteArray& data)
{
    // With no input the start value meets the final complement unchanged, so empty data gives 0.
    quint32 c = 0xFFFFFFFFu;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    for (qsizetype i = 0; i < data.size(); ++i)
        c = kCrcTable[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void ZipWriter::dosDateTime(const QDateTime& time, quint16* dosTime, quint16* dosDate)
{
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    // The year has seven bits counted from 1980, hence the upper end 1980 + 127 = 2107. 5 March
    // 2024 packs to 5 | 3 << 5 | 44 << 9 = 22629. Seconds are stored halved, so 31 comes back as
    // 30.
    const int year = qBound(1980, d.year(), 2107);
    *dosDate = static_cast<quint16>(d.day() | (d.month() << 5) | ((year - 1980) << 9));
    *dosTime = static_cast<quint16>(t.second() / 2 | (t.minute() << 5) | (t.hour() << 11));
}

QByteArray ZipWriter::rawDeflate(const QByteArray& data)
{
    z_stream stream{};
    // Negative window bits: a raw stream, the same deflate bytes zlib's compress2 wraps.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    // deflateBound needs the initialised stream and gives the worst-case size, which lets a single
    // deflate call with Z_FINISH complete the job.
    out.resize(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const qsizetype written = static_cast<qsizetype>(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return {};
    out.truncate(written);
    return out;
}

bool ZipWriter::addEntry(const QString& name, const QByteArray& data, const QDateTime& modified)
{
    ZipEntry entry;
    entry.name = name.toUtf8();
    // Checked before any narrowing: sizes are cast to 32 bits below and in rawDeflate, and the
    // name length and entry count go into 16-bit fields.
    if (data.size() > kMaxField || entry.name.size() > 0xFFFF || entries.size() >= kMaxEntries)
        return false;
    entry.uncompressedSize = static_cast<quint32>(data.size());
    entry.crc32 = crc32(data);
    dosDateTime(modified, &entry.dosTime, &entry.dosDate);

    entry.data = data;
    entry.method = 0;
    if (!data.isEmpty()) {
        QByteArray deflated = rawDeflate(data);
        // Deflated data is kept only if it is smaller. A failed compression returns empty and so
        // falls back to storing the data as it is.
        if (!deflated.isEmpty() && deflated.size() < data.size()) {
            entry.data = std::move(deflated);
            entry.method = 8;
        }
    }

    const qint64 localPart = kLocalHeaderSize + entry.name.size() + entry.data.size();
    const qint64 centralPart = kCentralHeaderSize + entry.name.size();
    // The size the finished archive would have with this entry. For a first entry with a 5-byte
    // name and 100 stored bytes: 135 local + 51 central + 22 end = 208, which a cap of 208 still
    // accepts.
    const qint64 total = localBytes + centralBytes + localPart + centralPart + kEndRecordSize;
    if (cap > 0 && cap < total)
        return false;
    // Offsets and the directory size are 32-bit fields.
    if (localBytes + localPart > kMaxField || centralBytes + centralPart > kMaxField)
        return false;

    // The offset is the local total before this entry is added, 0 for the first. No member changes
    // above this point, which is why a refusal leaves the writer intact.
    entry.localOffset = static_cast<quint32>(localBytes);
    localBytes += localPart;
    centralBytes += centralPart;
    entries.append(std::move(entry));
    return true;
}

QByteArray ZipWriter::finish() const
{
    // The buffer starts uninitialised, so each byte must be written below. Adding or dropping a
    // header field means changing the matching size constant too, or the writes miss the buffer's
    // end.
    QByteArray out(static_cast<qsizetype>(archiveSize()), Qt::Uninitialized);
    char* p = out.data();
    for (const ZipEntry& e : entries) {
        put32(p, 0x04034b50u);
        put16(p, kVersion);
        put16(p, kUtf8Names);
        put16(p, e.method);
        put16(p, e.dosTime);
        put16(p, e.dosDate);
        put32(p, e.crc32);
        put32(p, static_cast<quint32>(e.data.size()));
        put32(p, e.uncompressedSize);
        put16(p, static_cast<quint16>(e.name.size()));
        put16(p, 0);
        putBytes(p, e.name);
        putBytes(p, e.data);
    }
    // The directory repeats the entries in the same order, and each record points back to its
    // local header through localOffset.
    for (const ZipEntry& e : entries) {
        put32(p, 0x02014b50u);
        put16(p, kVersion);
        put16(p, kVersion);
        put16(p, kUtf8Names);
        put16(p, e.method);
        put16(p, e.dosTime);
        put16(p, e.dosDate);
        put32(p, e.crc32);
        put32(p, static_cast<quint32>(e.data.size()));
        put32(p, e.uncompressedSize);
        put16(p, static_cast<quint16>(e.name.size()));
        put16(p, 0);
        put16(p, 0);
        put16(p, 0);
        put16(p, 0);
        put32(p, 0);
        put32(p, e.localOffset);
        putBytes(p, e.name);
    }
    put32(p, 0x06054b50u);
    put16(p, 0);
    put16(p, 0);
    put16(p, static_cast<quint16>(entries.size()));
    put16(p, static_cast<quint16>(entries.size()));
    put32(p, static_cast<quint32>(centralBytes));
    // The directory begins right after the local part, so its offset equals localBytes. Without
    // entries the archive is just this 22-byte record.
    put32(p, static_cast<quint32>(localBytes));
    put16(p, 0);
    Q_ASSERT(p == out.constData() + out.size());
    return out;
}
