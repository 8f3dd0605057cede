// The engine output splitter and the event search on bytes alone: lines split anywhere between
// reads, an endless line cut to its last part with bounded memory, and the event object found
// behind any text.
#include "core/engine_output.h"

#include <gtest/gtest.h>

#include <QList>

namespace {

// Feeds byte streams to EngineLineSplitter in reads of chosen sizes, and single lines to
// engineEventObjects. The splitter hands each ended line to a callback during feed, and finish
// hands over a last line that has no line end, so it belongs after the last feed. The callbacks
// receive a view that does not own its bytes, so they copy it before keeping it. The remaining
// tests check the length limit, a reset from inside the callback and which objects count as
// events.
QList<QByteArray> splitInChunks(const QByteArray& stream, qsizetype chunk)
{
    EngineLineSplitter splitter;
    QList<QByteArray> lines;
    const auto take = [&](QByteArrayView line) { lines << line.toByteArray(); };
    for (qsizetype at = 0; at < stream.size(); at += chunk)
        splitter.feed(QByteArrayView(stream).sliced(at, qMin(chunk, stream.size() - at)), take);
    splitter.finish(take);
    return lines;
}

TEST(EngineLineSplitter, LinesComeWholeWhereverAReadEnds)
{
    // Holds a CRLF, an empty line and a last line without an end. A chunk size of 1 also puts the
    // "\r" and the "\n" in different reads.
    const QByteArray stream = "{\"event\":\"message\"}\r\n\nplain text\n{\"event\":\"finish\"}";
    const QList<QByteArray> expected = {"{\"event\":\"message\"}\r\n", "\n", "plain text\n", "{\"event\":\"finish\"}"};
    for (qsizetype chunk = 1; chunk <= stream.size(); ++chunk)
        EXPECT_EQ(splitInChunks(stream, chunk), expected) << chunk;
}

TEST(EngineLineSplitter, AnEndlessLineKeepsItsLastPartInBoundedMemory)
{
    constexpr qsizetype cap = EngineLineSplitter::kMaxLineBytes;
    EngineLineSplitter splitter;
    QList<QByteArray> lines;
    const auto take = [&](QByteArrayView line) { lines << line.toByteArray(); };
    // 160 blocks of 64 KiB make 10 MiB.
    const QByteArray block(64 * 1024, 'x');
    qsizetype most = 0;
    for (int i = 0; i < 160; ++i) { // 10 MiB without a line end
        splitter.feed(block, take);
        most = qMax(most, splitter.pendingBytes());
    }
    EXPECT_TRUE(lines.isEmpty());
    // The buffer may grow past the length that is kept, but it must stay within three times the
    // limit however much arrives.
    EXPECT_LE(most, 3 * cap);
    const QByteArray event = "{\"event\":\"message\",\"text\":\"t\"}\n";
    splitter.feed(event + "next\n", take);
    ASSERT_EQ(lines.size(), 2);
    // The last `cap` bytes of the line plus its line end.
    EXPECT_EQ(lines[0].size(), cap + 1);
    EXPECT_TRUE(lines[0].endsWith(event));
    EXPECT_EQ(lines[1], "next\n");
    // Asking for the notice also clears it, so one cut is reported once.
    EXPECT_TRUE(splitter.takeCutNotice());
    EXPECT_FALSE(splitter.takeCutNotice());

    // One long line that arrives in a single read is cut the same way.
    lines.clear();
    // Here the line end arrives together with the oversized text, so the limit must also hold for
    // a line that never waited in the buffer between reads.
    splitter.feed(QByteArray(3 * cap, 'y') + "\n", take);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].size(), cap + 1);
    EXPECT_TRUE(splitter.takeCutNotice());
}

TEST(EngineLineSplitter, AResetFromTheReceiverDropsTheRest)
{
    EngineLineSplitter splitter;
    QList<QByteArray> lines;
    // The reset comes while "two" and "three" from the same read are still to be handled. Both
    // must be dropped, and finish has nothing left to hand over.
    splitter.feed("one\ntwo\nthree", [&](QByteArrayView line) {
        lines << line.toByteArray();
        splitter.reset();
    });
    splitter.finish([&](QByteArrayView line) { lines << line.toByteArray(); });
    EXPECT_EQ(lines, QList<QByteArray>{"one\n"});
    // After a reset the splitter takes new input as if it were fresh.
    splitter.feed("four\n", [&](QByteArrayView line) { lines << line.toByteArray(); });
    EXPECT_EQ(lines, (QList<QByteArray>{"one\n", "four\n"}));
}

TEST(EngineEventObjects, FoundBehindTextAndNotInsideIt)
{
    // The inner object also has "code" and "event". Only the outer one may be returned, which the
    // count of 1 and the code 11008 show together.
    const QByteArray event = "{\"code\":11008,\"event\":\"finish\",\"result\":{\"code\":1,\"event\":\"x\"}}";
    struct Case {
        const char* name;
        QByteArray line;
        int events;
    } cases[] = {
        {"alone", event, 1},
        {"behind a colon", "cuda init:" + event, 1},
        {"behind 20 braces", QByteArray(20, '{') + event, 1},
        {"behind keys that look like events", QByteArray("{\"event\":").repeated(50) + event, 1},
        {"two meters and an event", "10%\r20%\r" + event + "\r\n", 1},
        {"text only", "cuda init: {\"event\" broken", 0},
        {"an object that names no event", "text {\"code\":1}", 0},
        {"stray braces and keys only", QByteArray("{\"code\":{").repeated(20000), 0},
    };
    // The last case is 180,000 bytes of objects that never close, so the search must also cope
    // with very many false starts.
    for (const Case& c : cases) {
        const QList<QJsonObject> found = engineEventObjects(c.line);
        ASSERT_EQ(found.size(), c.events) << c.name;
        if (c.events == 1) {
            EXPECT_EQ(found[0].value("code").toInt(), 11008) << c.name;
        }
    }
}

} // namespace
