// Event lines: the form of one line, and whole lines when many threads write at once.
#include <event_writer.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;

// Event output is checked at two levels: table cases compare the text that serializeEvent returns,
// and the writer tests send events through emitEvent and emitLastEvent to the process's real
// standard output. For the latter, CapturedStdout points the output descriptor at a file, and
// finish puts it back and returns what was written. Threads that write must be joined before
// finish, or their lines would miss the file.
struct FormCase {
    const char* name;
    json event;
    const char* line;
};

void PrintTo(const FormCase& c, std::ostream* os)
{
    *os << c.name;
}

class EventLineForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(EventLineForm, SerialisesAsTheProtocolSays)
{
    EXPECT_EQ(engine::serializeEvent(GetParam().event), std::string(GetParam().line));
}

// Literals such as "a\xff" "b" are split because `b` is a hex digit and would extend the escape.
// The cut sequence E7 9B gives one replacement character, not two. 0.7f widened to double is no
// longer 0.7, so its shortest exact form is 0.699999988079071.
INSTANTIATE_TEST_SUITE_P(
    Table, EventLineForm,
    ::testing::Values(
        FormCase{"KeysInByteOrder", json{{"task", "at"}, {"path", "/w/r.json"}, {"event", "packed"}},
                 R"({"event":"packed","path":"/w/r.json","task":"at"})"},
        FormCase{"LineBreakEscaped", json{{"event", "message"}, {"text", "a\nb\r\tc"}},
                 R"({"event":"message","text":"a\nb\r\tc"})"},
        FormCase{"QuoteBackslashControl", json{{"event", "message"}, {"text", "\"\\\x01"}},
                 R"({"event":"message","text":"\"\\\u0001"})"},
        FormCase{"NonAsciiAsUtf8", json{{"event", "message"}, {"text", "相机 é"}},
                 "{\"event\":\"message\",\"text\":\"相机 é\"}"},
        FormCase{"InvalidUtf8BecomesReplacement", json{{"event", "block"}, {"id", "a\xff" "b"}},
                 "{\"event\":\"block\",\"id\":\"a\xEF\xBF\xBD" "b\"}"},
        FormCase{"TruncatedSequenceBecomesReplacement", json{{"event", "message"}, {"text", "x\xE7\x9B"}},
                 "{\"event\":\"message\",\"text\":\"x\xEF\xBF\xBD\"}"},
        FormCase{"WidenedFloatShortestForm", json{{"event", "progress"}, {"current", static_cast<double>(0.7f)},
                                                  {"step", 2}, {"total", 0.5}},
                 R"({"current":0.699999988079071,"event":"progress","step":2,"total":0.5})"},
        FormCase{"NegativeInteger", json{{"event", "task_finish"}, {"code", -11001}},
                 R"({"code":-11001,"event":"task_finish"})"}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// Standard output goes to a file for the duration of the test.
class CapturedStdout {
public:
    CapturedStdout()
    {
        path_ = dir_.path().toStdString() + "/out.txt";
        // Text already buffered for the old output must leave first, or it would end up in the
        // captured file.
        std::fflush(stdout);
        // The duplicate keeps the original output reachable while descriptor 1 points at the file.
        saved_ = ::dup(STDOUT_FILENO);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    // Covers a test that ends before finish, so later test output still reaches the original
    // place.
    ~CapturedStdout() { restore(); }
    std::string finish()
    {
        restore();
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    void restore()
    {
        // A negative value means the output is already back, so the destructor may follow finish
        // without closing a descriptor twice.
        if (saved_ < 0)
            return;
        // Flushed while descriptor 1 is still the file; after the switch the buffered event lines
        // would go to the original output.
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    // Members are destroyed after the destructor body, so the folder is removed only once the
    // output has been switched back.
    QTemporaryDir dir_;
    std::string path_;
    int saved_ = -1;
};

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final LF yields no extra empty line, so 8000 terminated lines count as 8000.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(EventWriter, EightThreadsOfAThousandEventsGiveEightThousandWholeLines)
{
    constexpr int kThreads = 8;
    constexpr int kEvents = 1000;
    CapturedStdout capture;
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                // Lines longer than the stream's buffer, so a line written in pieces would show.
                const std::string filler(5000 + 97 * t, static_cast<char>('a' + t));
                for (int i = 0; i < kEvents; ++i)
                    engine::emitEvent(json{{"event", "message"}, {"thread", t}, {"seq", i}, {"text", filler}});
            });
        }
        for (auto& th : threads)
            th.join();
    }
    const std::string out = capture.finish();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const auto lines = splitLines(out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEvents));
    // Holds the sequence number due next for each thread. Lines of different threads may mix
    // freely, but those of one thread must count up from 0.
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        const json e = json::parse(line, nullptr, false);
        ASSERT_TRUE(e.is_object()) << line.substr(0, 80);
        const int t = e.at("thread");
        // The filler depends on the thread: thread 3 writes 5291 times `d`, so bytes mixed in from
        // another thread show up.
        ASSERT_EQ(e.at("text").get<std::string>(), std::string(5000 + 97 * t, static_cast<char>('a' + t)));
        // Each thread's lines keep their order.
        EXPECT_EQ(e.at("seq").get<int>(), next[t]++);
    }
}

TEST(EventWriter, NothingFollowsTheLastEvent)
{
    CapturedStdout capture;
    engine::emitEvent(json{{"event", "start"}});
    engine::emitLastEvent(json{{"event", "finish"}, {"code", 11000}});
    // Joined at once, so a late event from another thread is tried before one from this thread.
    std::thread([] { engine::emitEvent(json{{"event", "stopping"}}); }).join();
    engine::emitEvent(json{{"event", "message"}, {"text", "late"}});
    EXPECT_EQ(capture.finish(), "{\"event\":\"start\"}\n{\"code\":11000,\"event\":\"finish\"}\n");
}

} // namespace
