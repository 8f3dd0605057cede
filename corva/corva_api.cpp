// The library's eight entry points; each hands over to the part that does the work.
#include "corva.h"

#include "fault_hooks.h"
#include "last_result.h"
#include "machine_info.h"
#include "result_codes.h"
#include "stage_packer.h"
#include "stage_runner.h"
#include "text_reply.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

// The text of a pack as both calls of the protocol see it: the same for the same spec.
int packReply(const char* specJson, char* buffer, uint32_t capacity, int* length)
{
    // A null buffer is not refused here; it goes on to replyText with the capacity.
    if (!specJson || !length)
        return corva::kInvalidArgument;
    // Parsing without exceptions keeps a malformed spec from throwing through the C interface. It
    // then simply yields no stage name, and packStage still gets the text to judge.
    const nlohmann::json spec = nlohmann::json::parse(specJson, nullptr, false);
    const std::string stage = spec.is_object() && spec.contains("task") && spec["task"].is_string()
                                  ? spec["task"].get<std::string>()
                                  : std::string();
    // Comes before the packing, so an injected code wins over whatever packStage would have
    // answered.
    if (const auto code = corva::injectedPackFailure(stage))
        return *code;
    if (corva::packTextNotJson())
        return corva::replyText("corva: packed task <not json>", buffer, capacity, length);
    // Packs the caller's text itself; the parsed copy above serves only to find the stage name for
    // the fault hook.
    const corva::PackOutcome packed = corva::packStage(specJson);
    if (packed.code != corva::kOk)
        return packed.code;
    return corva::replyText(packed.text, buffer, capacity, length);
}

} // namespace

extern "C" {

int vorn_api_version(void) { return 1; }

const char* vorn_build_info(void) { return "5b1966a"; }

const char* vorn_error_name(int code) { return corva::resultName(code); }

int vorn_get_gpu_info(char* buffer, uint32_t capacity, int* length)
{
    return corva::replyText(corva::gpuInfoJson(), buffer, capacity, length);
}

int vorn_get_system_info(char* buffer, uint32_t capacity, int* length)
{
    return corva::replyText(corva::systemInfoJson(), buffer, capacity, length);
}

int vorn_get_last_result(char* buffer, uint32_t capacity, int* length)
{
    return corva::replyText(corva::lastResult(), buffer, capacity, length);
}

int vorn_pack_task(const char* specJson, char* buffer, uint32_t capacity, int* length)
{
    return packReply(specJson, buffer, capacity, length);
}

int vorn_run(const char* taskText, const RunCallbacks* callbacks, int* stopFlag)
{
    // The callbacks and the stop flag are passed on as given, null or not, and the result of
    // runTask is returned unchanged.
    return corva::runTask(taskText, callbacks, stopFlag);
}

}
