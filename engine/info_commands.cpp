/*
 * Answers a query with a single event and hands back a result code, which for library queries is
 * the library's own.
 */
#include "info_commands.h"

#include "engine_constants.h"
#include "event_writer.h"
#include "json_text.h"
#include "library_text.h"
#include "utf8_text.h"

#include <corva.h>

namespace engine {

using nlohmann::json;

int versionCommand()
{
    emitEvent(json{{"event", "version"},
                   {"api_version", vorn_api_version()},
                   {"engine_version", kEngineVersion},
                   {"engine_commit", kEngineCommit},
                   {"corva_commit", libraryBuildInfo()}});
    return kResultOk;
}

int libraryInfoCommand(const std::string& command)
{
    int code = 0;
    // This call fills code, so it must come before the event is built; any word but "gpu-info"
    // selects the system query.
    const std::string text =
        queryLibraryText(command == "gpu-info" ? vorn_get_gpu_info : vorn_get_system_info, code);
    json event{{"event", command}, {"code", code}, {"name", libraryErrorName(code)}};
    try {
        // A failed size query yields empty text, which does not parse, so data becomes a string
        // and the code is still reported.
        event["data"] = parseJson(text);
    } catch (const std::exception&) {
        event["data"] = ensureUtf8(text);
    }
    emitEvent(event);
    return code;
}

} // namespace engine
