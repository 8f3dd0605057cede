#include "run_command.h"

#include "crash_handler.h"
#include "engine_constants.h"
#include "event_writer.h"
#include "file_io.h"
#include "json_text.h"
#include "keep_awake.h"
#include "library_text.h"
#include "progress_filter.h"
#include "utf8_text.h"

#include <corva.h>
#include <task_text_codec.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace engine {

namespace {

using nlohmann::json;

// The library reads the flag through a plain int*; every write of ours is atomic.
alignas(std::atomic_ref<int>::required_alignment) int g_stopFlag = 0;

// Never destroyed: library threads may still call back while the process ends.
ProgressFilter& progressFilter()
{
    static ProgressFilter* filter = new ProgressFilter;
    return *filter;
}

void requestStop()
{
    std::atomic_ref<int>(g_stopFlag).store(1, std::memory_order_release);
}

// Keep exceptions from leaving a callback into the library's C frames: a line that cannot be
// built is dropped.
template <typename Fn>
void guarded(Fn&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
    }
}

std::string textOrEmpty(const char* text)
{
    return text ? std::string(text) : std::string();
}

// A line longer than this cannot be "stop"; only its end is waited for.
constexpr std::size_t kMaxWatchedLine = 4096;

void handleStdinLine(std::string& line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line == "stop") {
        // Reported before the flag is set: the run can then only finish after the line.
        emitEvent(json{{"event", "stopping"}});
        requestStop();
    }
}

// SIGTERM, SIGINT and SIGHUP (a closed terminal, a service manager, a user's kill) ask the run
// to end the way "stop" does, so it still ends with its finish line. The signals are blocked in
// every thread and taken here, where reporting is safe.
void watchTerminationSignals(sigset_t signals)
{
    guarded([&] {
        for (;;) {
            int sig = 0;
            if (sigwait(&signals, &sig) != 0)
                continue;
            emitEvent(json{{"event", "stopping"}});
            requestStop();
        }
    });
}

sigset_t terminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

} // namespace

void onProgress(int step, float current, float total)
{
    guarded([&] {
        if (!progressFilter().accept(step, total))
            return;
        emitEvent(json{{"event", "progress"},
                       {"step", step},
                       {"current", static_cast<double>(current)},
                       {"total", static_cast<double>(total)}});
    });
}

void onMessage(const char* text)
{
    guarded([&] { emitEvent(json{{"event", "message"}, {"text", ensureUtf8(textOrEmpty(text))}}); });
}

void onBlock(const char* id, int current, int total)
{
    guarded([&] {
        emitEvent(json{{"event", "block"}, {"id", textOrEmpty(id)}, {"current", current}, {"total", total}});
    });
}

void onTaskFinish(int code)
{
    guarded([&] { emitEvent(json{{"event", "task_finish"}, {"code", code}, {"name", libraryErrorName(code)}}); });
}

void watchStdin(bool stopOnEof)
{
    // Plain read(2) rather than a stdio stream: the thread may still be blocked here when the
    // process ends, and it must hold no stream lock that the exit path would need.
    guarded([&] {
        std::string line;
        bool overlong = false;
        char chunk[512];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                const char c = chunk[i];
                if (c == '\n') {
                    if (!overlong)
                        handleStdinLine(line);
                    line.clear();
                    overlong = false;
                } else if (!overlong) {
                    line.push_back(c);
                    if (line.size() > kMaxWatchedLine) {
                        line.clear();
                        overlong = true;
                    }
                }
            }
        }
        if (!line.empty() && !overlong)
            handleStdinLine(line);
        if (stopOnEof) {
            emitEvent(json{{"event", "stopping"}, {"reason", "stdin_eof"}});
            requestStop();
        }
    });
}

int runCommand(const std::string& taskPath, bool stopOnEof)
{
    // Blocked first thing, before any other thread starts (threads inherit the mask): a signal
    // that comes early waits until the watcher below takes it, after the "start" line.
    const sigset_t termination = terminationSignals();
    const bool signalsTaken = pthread_sigmask(SIG_BLOCK, &termination, nullptr) == 0;

    std::string raw;
    if (const ReadResult read = readWholeFile(taskPath, raw); read != ReadResult::Ok) {
        emitEvent(json{{"event", "error"}, {"text", unreadableFileText("task", taskPath, read)}});
        return kResultFileError;
    }
    // Handed to the library exactly as decoding gives it, a byte-order mark included.
    const std::string taskText = TaskTextCodec::decodeIfScrambled(raw);

    std::string function = "?";
    try {
        const json task = parseJson(taskText);
        function = task.value("function", std::string("?"));
        // A crash from here on leaves its dump in the project's working folder.
        if (task.is_object() && task.contains("working_dir") && task["working_dir"].is_string())
            setCrashDumpDir(task["working_dir"].get<std::string>());
    } catch (const std::exception&) {
        function = "?";
    }

    emitEvent(json{{"event", "start"},
                   {"function", function},
                   {"api_version", vorn_api_version()},
                   {"engine_version", kEngineVersion},
                   {"engine_commit", kEngineCommit},
                   {"corva_commit", libraryBuildInfo()},
                   {"pid", static_cast<int>(::getpid())}});

    if (signalsTaken)
        std::thread(watchTerminationSignals, termination).detach();
    std::thread(watchStdin, stopOnEof).detach();

    RunCallbacks callbacks{};
    callbacks.progress = onProgress;
    callbacks.message = onMessage;
    callbacks.block = onBlock;
    callbacks.taskFinish = onTaskFinish;
    callbacks.reserved = nullptr;

    int rc = 0;
    {
        const KeepAwake keepAwake;
        rc = vorn_run(taskText.c_str(), &callbacks, &g_stopFlag);
    }

    json finish{{"event", "finish"}, {"code", rc}, {"name", libraryErrorName(rc)}};
    try {
        const std::string result = lastResultText();
        if (!result.empty())
            finish["result"] = parseJson(result);
    } catch (const std::exception&) {
        finish.erase("result");
    }
    // "finish" is the run's last line: a "stop" that arrives now is too late to report.
    emitLastEvent(finish);
    return rc;
}

} // namespace engine
