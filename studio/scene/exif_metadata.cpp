#include "scene/exif_metadata.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr quint16 kTagDateTime = 306;
constexpr quint16 kTagDateTimeOriginal = 36867;
constexpr quint16 kTagThumbnailOffset = 513;
constexpr quint16 kTagThumbnailLength = 514;
constexpr int kMaxAsciiCount = 256;
constexpr int kExifDateTimeLength = 19; // YYYY:MM:DD HH:MM:SS
constexpr uchar kMarkerApp1 = 0xE1;
constexpr uchar kMarkerStartOfScan = 0xDA;
// The XMP namespace identifier of a JPEG APP1 segment, with its terminating NUL: 29 bytes.
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr qint64 kXmpSignatureSize = sizeof(kXmpSignature);

quint16 bigEndian16(const uchar* p)
{
    return quint16((p[0] << 8) | p[1]);
}

bool startsJpeg(const QByteArray& bytes)
{
    return bytes.size() >= 4 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8;
}

// The file a prefix is read from, through the system's own calls: one open, reads at explicit
// offsets (no seek, no stat), one close.
class PrefixFile {
public:
    explicit PrefixFile(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (!name.isEmpty())
            do
                // Never waits for a writer: a FIFO in place of a photograph opens at once and
                // then refuses the positioned read, so only files (and devices, within the
                // prefix) give bytes.
                fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            while (fd_ < 0 && errno == EINTR);
    }
    ~PrefixFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PrefixFile(const PrefixFile&) = delete;
    PrefixFile& operator=(const PrefixFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Reads start anywhere: a pipe, which cannot, gives no bytes at all.
    bool seekable() const { return true; }

    // Up to len bytes at offset into dest; fewer only at the end of the file or on an error (a
    // regular file gives a short read only at its end, so that is not asked again).
    qint64 readAt(qint64 offset, char* dest, qint64 len)
    {
        qint64 done = 0;
        while (done < len) {
            const ssize_t got = ::pread(fd_, dest + done, size_t(len - done), off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
            break;
        }
        return done;
    }

private:
    int fd_ = -1;
};

// Reads what the marker walks can look at: the segments up to the start of scan, within
// maxBytes. Each step keeps the whole of an APP1 segment (EXIF or XMP) and the next segment's
// header; the bodies of other segments (large previews, tables) are skipped and left as zeros,
// since no walk reads them. Every walk over this buffer therefore answers exactly as it would
// over the full maxBytes prefix, while a photograph's scan data is never read. The first read
// takes the first 32 KiB at once, which holds a drone photograph's EXIF block with its preview
// and its XMP packet: then that one read is all.
class HeaderReader {
public:
    HeaderReader(PrefixFile& file, QByteArray& buffer, qint64 limit) : file_(file), buffer_(buffer), limit_(limit) {}

    void ensure(qint64 end)
    {
        end = std::min(end, limit_);
        const qint64 have = buffer_.size();
        if (have >= end)
            return;
        const qint64 chunk = have == 0 ? kFirstRead : kReadChunk;
        const qint64 want = std::min(std::max(end - have, chunk), limit_ - have);
        buffer_.resize(qsizetype(have + want));
        const qint64 got = file_.readAt(have, buffer_.data() + have, want);
        buffer_.resize(qsizetype(have + got));
        if (got < want)
            limit_ = buffer_.size(); // the file ended early, or a read failed
    }

    void skipTo(qint64 end)
    {
        end = std::min(end, limit_);
        const qint64 have = buffer_.size();
        if (end - have < kReadChunk || !file_.seekable()) {
            ensure(end);
            return;
        }
        buffer_.resize(qsizetype(end));
        std::memset(buffer_.data() + have, 0, size_t(end - have));
    }

    qint64 size() const { return buffer_.size(); }
    const uchar* bytes() const { return reinterpret_cast<const uchar*>(buffer_.constData()); }

private:
    static constexpr qint64 kFirstRead = 32 * 1024;
    static constexpr qint64 kReadChunk = 16 * 1024;
    PrefixFile& file_;
    QByteArray& buffer_;
    qint64 limit_;
};

bool readJpegHeaders(const QString& path, QByteArray& buffer, int maxBytes)
{
    buffer.clear();
    if (maxBytes <= 0)
        return false;
    PrefixFile file(path);
    if (!file.isOpen())
        return false;
    HeaderReader in(file, buffer, maxBytes);
    in.ensure(6);
    if (in.size() < 4 || in.bytes()[0] != 0xFF || in.bytes()[1] != 0xD8)
        return true;
    for (qint64 p = 2;;) {
        in.ensure(p + 4);
        if (p + 4 > in.size())
            return true;
        const uchar* b = in.bytes() + p;
        const uchar marker = b[1];
        const qint64 length = bigEndian16(b + 2);
        if (b[0] != 0xFF || marker == kMarkerStartOfScan)
            return true;
        const qint64 next = p + 2 + length;
        if (marker == kMarkerApp1)
            in.ensure(std::max(next, p + 4 + kXmpSignatureSize) + 4);
        else
            in.skipTo(next);
        p = next;
    }
}

// The ASCII value of an entry, trimmed; empty when it does not fit the block.
QString asciiValue(const TiffView& view, qint64 entry)
{
    if (entry < 0 || !view.fits(entry + 8, 4))
        return {};
    const quint32 count = view.readU32(entry + 4);
    if (count == 0 || count > kMaxAsciiCount)
        return {};
    const qint64 offset = count <= 4 ? entry + 8 : qint64(qint32(view.readU32(entry + 8)));
    if (offset < 0 || !view.fits(offset, count))
        return {};
    return QString::fromLatin1(reinterpret_cast<const char*>(view.data + offset), qsizetype(count)).trimmed();
}

bool parseNumber(const QByteArray& packet, qint64 from, qint64 to, double& value)
{
    bool ok = false;
    value = QByteArray(packet.constData() + from, qsizetype(to - from)).trimmed().toDouble(&ok);
    return ok;
}

} // namespace

bool findExifTiffInBytes(const QByteArray& bytes, TiffView& view)
{
    const qint64 n = bytes.size();
    if (!startsJpeg(bytes) || n < 6)
        return false;
    const uchar* b = reinterpret_cast<const uchar*>(bytes.constData());
    qint64 p = 2;
    for (;;) {
        if (b[p] != 0xFF)
            return false;
        const uchar marker = b[p + 1];
        const qint64 length = bigEndian16(b + p + 2);
        if (marker == kMarkerApp1 && p + 10 <= n && std::memcmp(b + p + 4, "Exif\0\0", 6) == 0) {
            const qint64 start = p + 10;
            const qint64 blockSize = std::min(length - 8, n - start);
            if (blockSize < 8)
                return false;
            view.data = b + start;
            view.size = int(blockSize);
            view.bigEndian = false;
            if (b[start] == 'M' && b[start + 1] == 'M') {
                view.bigEndian = true;
                return true;
            }
            return b[start] == 'I' && b[start + 1] == 'I';
        }
        if (marker == kMarkerStartOfScan)
            return false;
        p += 2 + length;
        if (p + 4 > n)
            return false;
    }
}

bool findExifTiff(const QString& path, QByteArray& buffer, TiffView& view, int maxBytes)
{
    return readJpegHeaders(path, buffer, maxBytes) && findExifTiffInBytes(buffer, view);
}

QByteArray extractXmpPacket(const QByteArray& jpegBytes)
{
    if (!startsJpeg(jpegBytes))
        return {};
    const qint64 n = jpegBytes.size();
    const uchar* b = reinterpret_cast<const uchar*>(jpegBytes.constData());
    for (qint64 p = 2; p + 4 <= n;) {
        if (b[p] != 0xFF)
            return {};
        const uchar marker = b[p + 1];
        const qint64 length = bigEndian16(b + p + 2);
        if (marker == kMarkerStartOfScan)
            return {};
        const qint64 start = p + 4 + kXmpSignatureSize;
        if (marker == kMarkerApp1 && start < n && std::memcmp(b + p + 4, kXmpSignature, kXmpSignatureSize) == 0) {
            const qint64 size = std::min(length - 2 - kXmpSignatureSize, n - start);
            if (size <= 0)
                return {};
            return jpegBytes.mid(qsizetype(start), qsizetype(size));
        }
        p += 2 + length;
    }
    return {};
}

double readXmpNumber(const QByteArray& packet, const char* name)
{
    const QByteArray key(name);
    const qint64 n = packet.size();
    if (key.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    for (qint64 at = packet.indexOf(key); at >= 0; at = packet.indexOf(key, qsizetype(at + key.size()))) {
        const qint64 b = at + key.size();
        double value = 0.0;
        if (b + 1 < n && packet[b] == '=' && (packet[b + 1] == '"' || packet[b + 1] == '\'')) {
            const qint64 end = packet.indexOf(packet[b + 1], qsizetype(b + 2));
            if (end >= 0 && parseNumber(packet, b + 2, end, value))
                return value;
        } else if (b < n && packet[b] == '>') {
            const qint64 end = packet.indexOf('<', qsizetype(b + 1));
            if (end >= 0 && parseNumber(packet, b + 1, end, value))
                return value;
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

QDateTime exifDateTime(const TiffView& view)
{
    const quint32 ifd0 = view.readU32(4);
    QString text;
    quint32 exifIfd = 0;
    if (view.tagValue(ifd0, TiffView::kTagExifIfd, exifIfd))
        text = asciiValue(view, view.findTag(exifIfd, kTagDateTimeOriginal));
    if (text.isEmpty())
        text = asciiValue(view, view.findTag(ifd0, kTagDateTime));
    if (text.size() < kExifDateTimeLength)
        return {};
    text.truncate(kExifDateTimeLength);
    text[4] = QLatin1Char('-');
    text[7] = QLatin1Char('-');
    text[10] = QLatin1Char('T');
    return QDateTime::fromString(text, Qt::ISODate);
}

QDateTime readExifDateTime(const QString& path)
{
    QByteArray buffer;
    TiffView view;
    if (!findExifTiff(path, buffer, view, kExifTimePrefixBytes))
        return {};
    return exifDateTime(view);
}

scene::ImageGeo exifGpsFromBytes(const QByteArray& bytes)
{
    scene::ImageGeo geo;
    TiffView view;
    if (!findExifTiffInBytes(bytes, view) || !view.readGps(geo))
        return geo;
    const QByteArray packet = extractXmpPacket(bytes);
    if (!packet.isEmpty())
        geo.relAlt = readXmpNumber(packet, "RelativeAltitude");
    return geo;
}

scene::ImageGeo readExifGps(const QString& path)
{
    QByteArray buffer;
    if (!readJpegHeaders(path, buffer, kExifPrefixBytes))
        return {};
    return exifGpsFromBytes(buffer);
}

scene::LatLon readExifLatLon(const QString& path)
{
    QByteArray buffer;
    TiffView view;
    scene::ImageGeo geo;
    if (!findExifTiff(path, buffer, view, kExifPrefixBytes) || !view.readGps(geo))
        return {};
    return {geo.lat, geo.lon, true};
}

QImage exifThumbnail(const TiffView& view)
{
    const qint64 ifd0 = view.readU32(4);
    const qint64 count = view.fits(ifd0, 2) ? view.readU16(ifd0) : 0;
    const qint64 q = ifd0 + 12 * count;
    if (!view.fits(q, 6))
        return {};
    const qint64 ifd1 = view.readU32(q + 2);
    if (ifd1 == 0 || !view.fits(ifd1, 2))
        return {};
    quint32 offset = 0;
    quint32 length = 0;
    if (!view.tagValue(ifd1, kTagThumbnailOffset, offset) || !view.tagValue(ifd1, kTagThumbnailLength, length))
        return {};
    if (length < 4 || !view.fits(offset, length))
        return {};
    return QImage::fromData(view.data + offset, int(length), "JPEG");
}

QImage readExifThumbnail(const QString& path)
{
    QByteArray buffer;
    TiffView view;
    if (!findExifTiff(path, buffer, view, kExifPrefixBytes))
        return {};
    return exifThumbnail(view);
}

ExifPhoto readExifPhoto(const QString& path)
{
    ExifPhoto photo;
    QByteArray buffer;
    if (!readJpegHeaders(path, buffer, kExifPrefixBytes))
        return photo;
    photo.geo = exifGpsFromBytes(buffer);
    // The capture time is looked for in the first 64 KiB only, as readExifDateTime reads.
    const QByteArray timePrefix = QByteArray::fromRawData(buffer.constData(), std::min<qsizetype>(buffer.size(), kExifTimePrefixBytes));
    TiffView view;
    if (findExifTiffInBytes(timePrefix, view))
        photo.time = exifDateTime(view);
    return photo;
}
