#pragma once
// The engine's merged standard output and standard error as the engine client reads it: a
// splitter that cuts the byte stream into lines in time linear in its length, and the search for
// the event objects of one line. Both are pure (no process, no signals) so the reading rules can
// be exercised and measured on bytes alone.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>

#include <functional>

// The event objects of one output line, in the order they stand. The line is split at carriage
// returns (a progress meter redraws itself with them); a piece that is an object as a whole is
// taken as it is, and otherwise the object that closes the piece is searched for behind any text
// that the library wrote without a line end: it starts with {"event" or {"code" (the shell writes
// its keys sorted) and must name an "event". The search runs from the right, so text in front of
// the object costs nothing, and its work is bounded by a multiple of the piece's length.
QList<QJsonObject> engineEventObjects(QByteArrayView line);

// Cuts a byte stream into lines. Where the search for a line end stopped is kept between feeds,
// so output without line ends costs time linear in its length, and a line longer than
// kMaxLineBytes is cut: only its last kMaxLineBytes reach the receiver (an event line glued behind
// endless text is still read), and the memory held stays below three times that.
class EngineLineSplitter {
public:
    static constexpr qsizetype kMaxLineBytes = qsizetype(1) << 20;
    // Called with each complete line, its line end included (for a cut line: its last part). The
    // view is valid during the call only.
    using LineReceiver = std::function<void(QByteArrayView line)>;

    // Hands every line completed by `bytes` to `receiver`. A receiver may reset() the splitter;
    // the rest of the bytes are then dropped.
    void feed(QByteArrayView bytes, const LineReceiver& receiver);
    // The last line of the stream, when it had no line end.
    void finish(const LineReceiver& receiver);
    // Forgets everything, for the next stream.
    void reset();

    // True once after a line was cut; the caller reports it.
    bool takeCutNotice();
    // Bytes held for the line not yet complete (for tests of the bound).
    qsizetype pendingBytes() const { return buffer_.size() - start_; }

private:
    void deliver(QByteArrayView line, const LineReceiver& receiver);

    QByteArray buffer_;
    qsizetype start_ = 0; // where the incomplete line starts in buffer_
    qsizetype scan_ = 0;  // buffer_ holds no line end between start_ and here
    bool lineCut_ = false;   // the incomplete line has lost its head
    bool cutNotice_ = false;
    unsigned generation_ = 0;
};
