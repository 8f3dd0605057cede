/*
 * Takes one JSON task from text to result code. runTask parses the text and picks the stage, a
 * worker thread paces the progress reports to their end, and after that the stage's real work runs
 * on the calling thread. Reporter passes progress, blocks and messages to the caller's callbacks
 * and keeps the messages, which appendLog writes to the working folder's log at the end. Before
 * runTask returns a code, it has given the same code to the finish callback and to recordResult.
 */
#include "stage_runner.h"

#include "product_files.h"

#include "at_result_file.h"
#include "at_solution.h"
#include "fault_hooks.h"
#include "geo_frame.h"
#include "last_result.h"
#include "quality_report.h"
#include "reconstruction_stage.h"
#include "result_codes.h"
#include "safe_file.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corva {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRunMs = 150;
constexpr int kPollMs = 5;

// Reports through the caller's table; a missing table or entry is simply not called.
class Reporter {
public:
    // Keeps the pointer, not a copy, so the callback table has to outlive the run. Null is allowed
    // and silences the callbacks; the log is still kept.
    explicit Reporter(const RunCallbacks* cb) : cb_(cb) {}
    void progress(int step, float current, float total) const
    {
        if (cb_ && cb_->progress)
            cb_->progress(step, current, total);
    }
    void message(const std::string& text)
    {
        {
            // The lock covers the push alone and is released before the callback below runs, so a
            // slow callback does not block other users of the log.
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(text);
        }
        if (cb_ && cb_->message)
            cb_->message(text.c_str());
    }
    void block(const std::string& id, int current, int total) const
    {
        if (cb_ && cb_->block)
            cb_->block(id.c_str(), current, total);
    }
    void finish(int code) const
    {
        if (cb_ && cb_->taskFinish)
            cb_->taskFinish(code);
    }
    std::vector<std::string> logLines()
    {
        // Returns a copy made under the lock, so appendLog can walk the lines without holding the
        // mutex.
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_;
    }

private:
    const RunCallbacks* cb_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

bool stopRequested(int* stopFlag)
{
    // The flag is a plain int owned by the caller, hence the atomic builtin; the acquire load
    // pairs with a release store on the setting side. A null flag means the run cannot be stopped.
    return stopFlag && __atomic_load_n(stopFlag, __ATOMIC_ACQUIRE) != 0;
}

// A null pointer the compiler cannot see through, so the store below is a real fault.
int* volatile gNowhere = nullptr;

// The undefined-behaviour sanitizer is off here because it would report the null store itself
// before the fault could happen.
__attribute__((noinline, no_sanitize("undefined"))) void crashHere()
{
    *gNowhere = 42;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int overflowStack(int depth);
// Through a pointer the optimiser cannot follow, so each level really takes stack.
int (*volatile gOverflowNext)(int) = overflowStack;
__attribute__((noinline)) int overflowStack(int depth)
{
    // Each level takes at least 4 KiB of stack. Reading the buffer after the call means the call
    // is not in tail position and the frame has to stay.
    volatile char buffer[4096];
    buffer[0] = static_cast<char>(depth);
    return gOverflowNext(depth + 1) + buffer[0];
}
#pragma GCC diagnostic pop

// The two thread variants fault on a fresh thread while the caller waits in join, which exercises
// a fault handler away from the calling thread. None returns and the run goes on.
void crashAsRequested(CrashKind kind)
{
    switch (kind) {
    case CrashKind::None:
        return;
    case CrashKind::NullPointer:
        crashHere();
        return;
    case CrashKind::ThreadNullPointer:
        std::thread(crashHere).join();
        return;
    case CrashKind::ThreadStackOverflow:
        std::thread([] { overflowStack(0); }).join();
        return;
    }
}

std::string localTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The library's own log in the working folder; earlier runs' lines are kept.
void appendLog(const std::string& workingDir, const std::string& stage, int code, const std::vector<std::string>& lines)
{
    // No working folder, or one that cannot be made, means no log; the stage's result code is not
    // affected.
    if (workingDir.empty() || !makeFolders(workingDir))
        return;
    const std::string path = workingDir + "/log.txt";
    std::string text;
    // The log is rewritten as a whole, so the earlier text has to be loaded before the new lines
    // are added behind it.
    readFileWhole(path, text, 64u << 20);
    text += "[" + localTimeText() + "] " + stage + " started\n";
    for (const std::string& l : lines)
        text += "  " + l + "\n";
    text += "[" + localTimeText() + "] " + stage + " finished with " + std::to_string(code) + " (" + resultName(code) + ")\n";
    writeFileWhole(path, text);
}

std::string stringOr(const json& j, const char* key, const std::string& fallback = {})
{
    // A missing key and a value of another type both give the fallback. Without the type check,
    // get would throw on a number or a null.
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The worker's share: `steps` named steps spread over the run time, each reported as progress
// and, for the dense steps, as blocks. Returns false once a stop was seen.
bool paceSteps(const std::vector<std::string>& steps, int runMs, Reporter& report, int* stopFlag)
{
    // Due times are all measured from this one start, so sleeping a little too long in one tick
    // does not add up over the run.
    const auto start = Clock::now();
    const int count = static_cast<int>(steps.size());
    const int ticksPerStep = 10;
    for (int s = 0; s < count; ++s) {
        for (int t = 0; t <= ticksPerStep; ++t) {
            // The share of the whole run that is done. With 4 steps and 150 ms, s = 1 and t = 5
            // give (1 + 0.5) / 4 = 0.375, which is due 56 ms after the start. t runs to 10
            // inclusive, so a step reports both its 0 and its 1.
            const double done = (s + static_cast<double>(t) / ticksPerStep) / count;
            report.progress(s + 1, static_cast<float>(t) / ticksPerStep, static_cast<float>(done));
            // True for t = 0, 5 and 10, so a step that runs through reports three blocks, whatever
            // the stage.
            if (t % 5 == 0)
                report.block(steps[static_cast<std::size_t>(s)], t, ticksPerStep);
            const auto due = start + std::chrono::milliseconds(static_cast<long long>(runMs * done));
            while (Clock::now() < due) {
                // Polled between 5 ms naps, so a stop is noticed long before a distant due time.
                if (stopRequested(stopFlag))
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            }
            // Needed besides the check in the loop: a tick that is already due, as with a run time
            // of 0, does not enter the loop at all.
            if (stopRequested(stopFlag))
                return false;
        }
    }
    return true;
}

// summary holds the stage's own keys for the last result; it stays an empty object when
// triangulation or export fails.
struct StageOutcome {
    int code = kOk;
    json summary = json::object();
};

// Serves both passes: "opt_at" reads control points and writes kvat02.bin by default, "at" goes
// without them and writes kvat01.bin. The solution is written before the quality report, so a
// failure on the report returns with the solution file already in place.
StageOutcome runTriangulation(const json& task, const std::string& stage, Reporter& report)
{
    StageOutcome o;
    const std::string workingDir = stringOr(task, "working_dir");
    const bool refined = stage == "opt_at";
    ControlPointFile gcp;
    if (refined) {
        gcp = readControlPointFile(stringOr(task, "control_point_file", workingDir + "/control_point.json"));
        if (gcp.present)
            report.message("control points: " + std::to_string(gcp.points.size()) + " read, "
                           + std::to_string(usableControlPoints(gcp)) + " used");
    }
    AtSolution s;
    std::string error;
    if (!solveBlock(task, refined ? AtPass::Refined : AtPass::Initial, usableControlPoints(gcp) > 0, s, error)) {
        report.message("triangulation failed: " + error);
        o.code = kNoUsablePhoto;
        return o;
    }
    // Counts measurements, not points: a tie point measured in three photos adds 3.
    std::size_t observations = 0;
    for (const AtPoint& p : s.points)
        observations += p.measurements.size();
    report.message("block: " + std::to_string(s.cameras.size()) + " camera(s), " + std::to_string(s.photos.size())
                   + " photos posed, " + std::to_string(s.points.size()) + " tie points, " + std::to_string(observations)
                   + " observations");
    const std::string out = stringOr(task, "output_path", workingDir + (refined ? "/kvat02.bin" : "/kvat01.bin"));
    if (!writeFileWhole(out, encodeAtBinary(s))) {
        report.message("cannot write " + out);
        o.code = kWriteFailed;
        return o;
    }
    const std::string reportPath = workingDir + "/gcpreport.json";
    if (!writeFileWhole(reportPath, qualityReportJson(s, gcp, task))) {
        report.message("cannot write " + reportPath);
        o.code = kWriteFailed;
        return o;
    }
    o.summary = {{"at_path", out},
                 {"quality_path", reportPath},
                 {"photos", s.photos.size()},
                 {"tie_points", s.points.size()},
                 {"observations", observations}};
    return o;
}

StageOutcome runXmlExport(const json& task, Reporter& report)
{
    StageOutcome o;
    const std::string atPath = stringOr(task, "at_path");
    const std::string xmlPath = stringOr(task, "xml_output_path");
    // Neither path has a default here, unlike the output path of the triangulation.
    if (atPath.empty() || xmlPath.empty()) {
        report.message("export needs at_path and xml_output_path");
        o.code = kInvalidArgument;
        return o;
    }
    std::string bytes;
    AtSolution s;
    // The order matters: decodeAtBinary works on the bytes the read has filled in, and a failed
    // read skips it. The size_t cast makes the shift 64 bits wide, since 4 << 30 does not fit in
    // an int.
    if (!readFileWhole(atPath, bytes, std::size_t(4) << 30) || !decodeAtBinary(bytes, s)) {
        report.message("cannot read triangulation result: " + atPath);
        o.code = kInputMissing;
        return o;
    }
    // Only a JSON true adds the tie points; 1 or "true" leaves them out.
    const auto tie = task.find("export_tie_points");
    const bool withTiePoints = tie != task.end() && tie->is_boolean() && tie->get<bool>();
    std::string crsNote;
    // An epsg that is missing, not an integer, zero or negative leaves the note empty, and the
    // export goes on without it.
    if (const auto e = task.find("epsg"); e != task.end() && e->is_number_integer() && e->get<int>() > 0) {
        char name[96];
        crsNote = "EPSG:" + std::to_string(e->get<int>()) + " " + crsDisplayName(e->get<int>(), name, sizeof name);
    }
    if (!writeFileWhole(xmlPath, encodeAtXml(s, withTiePoints, stringOr(task, "project_name", "block"), crsNote))) {
        report.message("cannot write " + xmlPath);
        o.code = kWriteFailed;
        return o;
    }
    report.message("exported " + std::to_string(s.photos.size()) + " photos" +
                   (withTiePoints ? " and " + std::to_string(s.points.size()) + " tie points" : std::string()) + " to " + xmlPath);
    o.summary = {{"xml_path", xmlPath}, {"photos", s.photos.size()}};
    return o;
}

// runTask uses this list twice, for the pacing and for the number of the closing step, so a new
// stage needs its steps here. The last return serves "export_at_xml", as unknown names are
// rejected earlier.
std::vector<std::string> stepsOf(const std::string& stage)
{
    if (stage == "at" || stage == "opt_at")
        return {"feature_extraction", "matching", "bundle_adjustment"};
    if (stage == "r3d")
        return {"dense_matching", "meshing", "texturing", "products"};
    return {"export"};
}

void recordResult(const std::string& stage, int code, long long ms, const json& summary)
{
    json r = {{"function", stage}, {"code", code}, {"name", resultName(code)}, {"duration_ms", ms}};
    // Summary keys land beside the fixed ones, and a summary key called "code" or "name" would
    // replace the fixed value.
    for (auto it = summary.begin(); it != summary.end(); ++it)
        r[it.key()] = it.value();
    // Paths may hold bytes that are not valid UTF-8. The replace handler substitutes them, where
    // the default one would throw.
    setLastResult(r.dump(-1, ' ', false, json::error_handler_t::replace));
}

} // namespace

int runTask(const char* taskText, const RunCallbacks* callbacks, int* stopFlag)
{
    const auto started = Clock::now();
    Reporter report(callbacks);
    auto elapsedMs = [&] {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    };
    // A null text becomes an empty one, which fails to parse and ends as kTaskNotJson.
    std::string text = taskText ? taskText : "";
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    // With exceptions off, a syntax error gives a discarded value. is_object rejects that together
    // with arrays and bare values.
    const json task = json::parse(text, nullptr, false);
    if (!task.is_object()) {
        report.message("task text is not a JSON object");
        report.finish(kTaskNotJson);
        recordResult("?", kTaskNotJson, elapsedMs(), json::object());
        return kTaskNotJson;
    }
    // "task" wins over "function"; with neither present as a string the stage is "?", which ends
    // as an unknown task.
    const std::string stage = stringOr(task, "task", stringOr(task, "function", "?"));
    const std::string workingDir = stringOr(task, "working_dir");

    // The hooks come before the check of the stage name and before any file is touched, so they
    // act on unknown names too.
    crashAsRequested(crashRequested(stage));
    if (const auto code = injectedRunFailure(stage)) {
        report.message("injected failure");
        report.finish(*code);
        recordResult(stage, *code, elapsedMs(), json::object());
        return *code;
    }
    if (stage != "at" && stage != "opt_at" && stage != "r3d" && stage != "export_at_xml") {
        report.message("unknown task: " + stage);
        report.finish(kUnknownTask);
        recordResult(stage, kUnknownTask, elapsedMs(), json::object());
        return kUnknownTask;
    }

    // An engine killed during an earlier run of this stage left its temporary files behind.
    if (!workingDir.empty()) {
        removeLeftoverTemporaries(workingDir, false);
        if (stage == "r3d") {
            removeLeftoverTemporaries(std::filesystem::path(workingDir) / "output", true);
            removeLeftoverTemporaries(std::filesystem::path(workingDir) / "Products", true);
        }
    }
    report.message(stage + " started");
    // A negative duration selects the default, while 0 is kept and makes the pacing run through
    // without waiting.
    const int runMs = runDurationMs() >= 0 ? runDurationMs() : kDefaultRunMs;
    std::atomic<bool> paced {false};
    // Progress and blocks arrive on this worker thread. The join right after it keeps pacing and
    // real work from overlapping, and makes paced and the captured references safe to use across
    // the two threads.
    std::thread worker([&] { paced = paceSteps(stepsOf(stage), runMs, report, stopFlag); });
    worker.join();

    StageOutcome outcome;
    // The flag is read once more because a stop may arrive after the last tick. Of the stages
    // below, only "r3d" is handed a way to ask for it again.
    if (!paced || stopRequested(stopFlag)) {
        outcome.code = kStopped;
        report.message(stage + " stopped");
    } else if (stage == "at" || stage == "opt_at") {
        outcome = runTriangulation(task, stage, report);
    } else if (stage == "r3d") {
        outcome.code = runReconstruction(task, [&](const std::string& m) { report.message(m); },
                                         [&] { return stopRequested(stopFlag); }, outcome.summary);
    } else {
        outcome = runXmlExport(task, report);
    }
    if (outcome.code == kOk)
        report.message(stage + " finished");
    // The closing report is one step past the last one: step 4 for "at", 5 for "r3d", 2 for the
    // export. Its total is 0 after a stop or a failure.
    report.progress(static_cast<int>(stepsOf(stage).size()) + 1, 1.0f, outcome.code == kOk ? 1.0f : 0.0f);
    // Log and last result are stored before finish is called, so they are in place when the
    // caller's finish callback runs.
    appendLog(workingDir, stage, outcome.code, report.logLines());
    recordResult(stage, outcome.code, elapsedMs(), outcome.summary);
    report.finish(outcome.code);
    return outcome.code;
}

} // namespace corva
