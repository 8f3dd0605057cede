#include "core/engine_output.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <optional>

namespace {

// What one try of the parser is charged beyond the bytes it read, so that a piece full of short
// candidates also runs out of work.
constexpr qsizetype kTryCost = 64;

bool startsEventObject(QByteArrayView piece, qsizetype at)
{
    const QByteArrayView rest = piece.sliced(at + 2);
    return rest.startsWith("event\"") || rest.startsWith("code\"");
}

std::optional<QJsonObject> parseObject(QByteArrayView text, qsizetype* work)
{
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        *work += text.size() + kTryCost;
        return doc.object();
    }
    *work += qMax<qsizetype>(error.offset, 0) + kTryCost;
    return std::nullopt;
}

std::optional<QJsonObject> eventObjectOfPiece(QByteArrayView piece)
{
    qsizetype work = 0;
    if (piece.front() == '{') {
        if (auto whole = parseObject(piece, &work))
            return whole;
    }
    // Only a candidate nested inside the real event object can fail before that object is
    // reached from the right, and the text in front of it is never tried; the bound only stops
    // a line of stray braces and keys that holds no event at all.
    const qsizetype budget = 4 * piece.size() + 64 * 1024;
    for (qsizetype at = piece.lastIndexOf("{\""); at > 0 && work < budget;
         at = piece.lastIndexOf("{\"", at - 1)) {
        if (!startsEventObject(piece, at))
            continue;
        if (auto event = parseObject(piece.sliced(at), &work)) {
            if (event->contains(QLatin1String("event")))
                return event;
        }
    }
    return std::nullopt;
}

} // namespace

QList<QJsonObject> engineEventObjects(QByteArrayView line)
{
    QList<QJsonObject> events;
    for (qsizetype from = 0; from <= line.size();) {
        qsizetype end = line.indexOf('\r', from);
        if (end < 0)
            end = line.size();
        const QByteArrayView piece = line.sliced(from, end - from).trimmed();
        if (!piece.isEmpty()) {
            if (auto event = eventObjectOfPiece(piece))
                events.append(*event);
        }
        from = end + 1;
    }
    return events;
}

void EngineLineSplitter::feed(QByteArrayView bytes, const LineReceiver& receiver)
{
    // The lines already handed on are dropped once they make up half the buffer, so every byte
    // is moved at most a bounded number of times.
    if (start_ > 0 && start_ >= buffer_.size() - start_) {
        buffer_.remove(0, start_);
        scan_ -= start_;
        start_ = 0;
    }
    buffer_.append(bytes.data(), bytes.size());
    const unsigned generation = generation_;
    for (;;) {
        const qsizetype end = buffer_.indexOf('\n', scan_);
        if (end < 0) {
            scan_ = buffer_.size();
            break;
        }
        const QByteArrayView line(buffer_.constData() + start_, end + 1 - start_);
        start_ = scan_ = end + 1;
        deliver(line, receiver);
        if (generation != generation_)
            return;
    }
    // A line without end: only its last part is kept, and no line end has to be searched for in
    // what is dropped.
    if (buffer_.size() - start_ > 2 * kMaxLineBytes) {
        buffer_.remove(0, buffer_.size() - kMaxLineBytes);
        start_ = 0;
        scan_ = buffer_.size();
        lineCut_ = true;
    }
}

void EngineLineSplitter::finish(const LineReceiver& receiver)
{
    if (start_ < buffer_.size()) {
        const QByteArray rest = buffer_.sliced(start_);
        start_ = scan_ = buffer_.size();
        deliver(rest, receiver);
    }
    reset();
}

void EngineLineSplitter::reset()
{
    // The buffer is kept (only marked as handed on) while a receiver may still read a line of it.
    start_ = scan_ = buffer_.size();
    lineCut_ = false;
    cutNotice_ = false;
    ++generation_;
}

bool EngineLineSplitter::takeCutNotice()
{
    const bool notice = cutNotice_;
    cutNotice_ = false;
    return notice;
}

void EngineLineSplitter::deliver(QByteArrayView line, const LineReceiver& receiver)
{
    const qsizetype limit = kMaxLineBytes + (line.endsWith('\n') ? 1 : 0);
    if (lineCut_ || line.size() > limit) {
        cutNotice_ = true;
        if (line.size() > limit)
            line = line.last(limit);
    }
    lineCut_ = false;
    receiver(line);
}
