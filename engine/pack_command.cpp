/*
 * Turns a pack spec into one encoded task file per stage, with the processing library producing
 * each stage's text. packCommand reads the spec, chooses the stages and calls packTask for them in
 * order; the first failure ends the run, and files of earlier stages remain. Expected failures
 * become an error event and a result code, while a spec of the wrong shape throws.
 */
#include "pack_command.h"

#include "crash_handler.h"
#include "engine_constants.h"
#include "event_writer.h"
#include "file_io.h"
#include "library_text.h"
#include "json_text.h"
#include "pack_summaries.h"
#include "utf8_text.h"

#include <corva.h>
#include <task_text_codec.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace engine {

namespace {

using nlohmann::json;

} // namespace

std::string stageTaskFileName(const std::string& stage)
{
    return stageTaskFileNameFor(stage);
}

bool isSafeStageName(const std::string& stage)
{
    // The zero byte is refused because it would end the path early where it is handed on as a C
    // string.
    return !stage.empty() && stage.find('/') == std::string::npos && stage.find('\\') == std::string::npos
        && stage.find("..") == std::string::npos && stage.find('\0') == std::string::npos;
}

// `spec` is taken by value, so setting "task" does not change the caller's copy. `outPath` and
// `outText` are set only on success, and `outText` is the library's own text, not the indented
// form that goes into the file.
int packTask(json spec, const std::string& stage, std::string& outPath, std::string& outText)
{
    // The stage name becomes part of a file name; it must not lead out of the working folder.
    if (!isSafeStageName(stage))
        return kResultFileError;

    spec["task"] = stage;
    const std::string specText = spec.dump(-1, ' ', false, json::error_handler_t::strict);

    int length = 0;
    // With no buffer this only asks for the size, and either of two codes counts as an answer; the
    // second call must give kResultOk.
    int r = vorn_pack_task(specText.c_str(), nullptr, 0, &length);
    if (r != kResultOk && r != kResultSizeAnswer)
        return r;
    if (length < 0)
        throw std::runtime_error("negative text size from the processing library");
    std::string buffer(static_cast<std::size_t>(length), '\0');
    int written = 0;
    r = vorn_pack_task(specText.c_str(), buffer.data(), static_cast<std::uint32_t>(buffer.size()), &written);
    if (r != kResultOk)
        return r;
    // The length may count a closing NUL: "{}" reported as 3 bytes is cut back to 2.
    if (!buffer.empty() && buffer.back() == '\0')
        buffer.pop_back();

    const std::string workingDir = spec.at("working_dir").get<std::string>();
    // An empty folder would put the file at the file-system root.
    if (workingDir.empty())
        return kResultFileError;

    // The library's text is parsed and written again before anything touches the disk, so a
    // text that is not JSON leaves the earlier file of this stage as it was.
    const std::string fileText = parseJson(buffer).dump(2, ' ', false, json::error_handler_t::strict);
    const std::string bytes = TaskTextCodec::encode(fileText);

    // Errors are ignored here because a folder that could not be made shows up when the file is
    // written.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(workingDir), ignored);

    const std::string fileName = stageTaskFileName(stage);
    const std::string path = workingDir + "/" + fileName;
    if (!writeFileAtomically(path, bytes))
        return kResultFileError;

    outPath = path;
    outText = std::move(buffer);
    return kResultOk;
}

int packCommand(const std::string& specPath)
{
    std::string raw;
    if (const ReadResult read = readWholeFile(specPath, raw); read != ReadResult::Ok) {
        emitEvent(json{{"event", "error"}, {"text", unreadableFileText("spec", specPath, read)}});
        return kResultFileError;
    }

    json spec;
    bool hasWorkingDir = false;
    try {
        // Decoding is inside the try as well, so an exception from it is reported as a parse
        // failure.
        spec = parseJson(TaskTextCodec::decodeIfScrambled(raw));
        hasWorkingDir = spec.is_object() && spec.contains("working_dir");
    } catch (const std::exception&) {
        emitEvent(json{{"event", "error"}, {"text", "spec json parse failed"}});
        return kResultSpecParse;
    }
    if (hasWorkingDir && !spec["working_dir"].is_string())
        throw std::runtime_error("the spec's \"working_dir\" is not a string");
    // Set before any packing, so the folder is known by the time the library runs.
    if (hasWorkingDir)
        setCrashDumpDir(spec["working_dir"].get<std::string>());
    if (!spec.is_object())
        throw std::runtime_error("the spec is not a JSON object");
    // A missing "task" means all stages; one that is not a string makes value() throw.
    const std::string task = spec.value("task", std::string("all"));

    const std::vector<std::string> stages =
        task == "all" ? std::vector<std::string>{"at", "opt_at", "r3d"} : std::vector<std::string>{task};

    // The two reports are made once, from the first stage's text and ahead of its "packed" event.
    bool first = true;
    for (const std::string& stage : stages) {
        std::string path;
        std::string packed;
        const int r = packTask(spec, stage, path, packed);
        if (r != kResultOk) {
            emitEvent(json{{"event", "error"},
                           {"text", "pack failed for task: " + stage},
                           {"code", r},
                           {"name", libraryErrorName(r)}});
            return r;
        }
        if (first) {
            reportCameraFocals(packed);
            reportGnssAccuracy(packed);
            first = false;
        }
        emitEvent(json{{"event", "packed"}, {"task", stage}, {"path", ensureUtf8(path)}});
    }
    return kResultOk;
}

} // namespace engine
