#include "scene/text_fields.h"
#include "common/whole_file.h"

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

constexpr qint64 kChunkBytes = 64 * 1024;

// Streams a file (or bytes) as UTF-8 text (an initial byte-order mark dropped), line by line,
// taking "\r\n", "\n" and a lone "\r" as line ends, so memory stays bounded by the longest line.
class TextLineReader {
public:
    explicit TextLineReader(QIODevice& device) : device_(device) {}

    bool next(QString& line)
    {
        for (;;) {
            qsizetype i = pos_;
            while (i < text_.size() && text_[i] != QLatin1Char('\n') && text_[i] != QLatin1Char('\r'))
                ++i;
            if (i < text_.size()) {
                const bool cr = text_[i] == QLatin1Char('\r');
                if (cr && i + 1 == text_.size() && !end_) {
                    fill(); // a "\r" at the end of a chunk may be the first half of "\r\n"
                    continue;
                }
                line = text_.mid(pos_, i - pos_);
                pos_ = i + ((cr && i + 1 < text_.size() && text_[i + 1] == QLatin1Char('\n')) ? 2 : 1);
                return true;
            }
            if (end_) {
                if (pos_ >= text_.size())
                    return false;
                line = text_.mid(pos_);
                pos_ = text_.size();
                return true;
            }
            fill();
        }
    }

private:
    void fill()
    {
        text_.remove(0, pos_);
        pos_ = 0;
        const QByteArray bytes = device_.read(kChunkBytes);
        if (bytes.isEmpty())
            end_ = true;
        text_ += decoder_(bytes);
    }

    QIODevice& device_;
    QStringDecoder decoder_{QStringDecoder::Utf8};
    QString text_;
    qsizetype pos_ = 0;
    bool end_ = false;
};

void visitLines(QIODevice& device, const std::function<bool(const QString&)>& visit)
{
    TextLineReader reader(device);
    QString line;
    while (reader.next(line)) {
        if (!visit(line))
            break;
    }
}

} // namespace

bool forEachTextLine(const QString& path, const std::function<bool(const QString&)>& visit)
{
    QFile file(path);
    if (!openRegularFile(file, kProductFileMaxBytes))
        return false;
    visitLines(file, visit);
    return true;
}

void forEachTextLineInBytes(const QByteArray& bytes, const std::function<bool(const QString&)>& visit)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    visitLines(buffer, visit);
}

QStringList readFirstLines(const QString& path, int maxLines)
{
    QStringList lines;
    if (maxLines <= 0)
        return lines;
    forEachTextLine(path, [&](const QString& line) {
        lines.append(line);
        return lines.size() < maxLines;
    });
    return lines;
}

QStringList splitFieldsLine(const QString& line)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QString text = line.trimmed();
    if (text.isEmpty())
        return {};
    // Delimited text keeps its empty cells, so a value never slides into the column before it.
    if (text.contains(QLatin1Char(',')))
        return text.split(QLatin1Char(','));
    if (text.contains(QLatin1Char(';')))
        return text.split(QLatin1Char(';'));
    if (text.contains(QLatin1Char('\t')) && !text.contains(QLatin1Char(' ')))
        return text.split(QLatin1Char('\t'));
    return text.split(blanks, Qt::SkipEmptyParts);
}
