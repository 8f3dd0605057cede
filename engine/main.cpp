// vorn-engine: the console program the studio starts to pack a run and to run each stage.
// Apart from the usage lines and the unknown-command line it writes only event lines.
#include "crash_handler.h"
#include "engine_constants.h"
#include "event_writer.h"
#include "info_commands.h"
#include "pack_command.h"
#include "run_command.h"
#include "utf8_text.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// Only the low 8 bits of the status survive; a failure whose low bits are 0 (11008, 11264) must
// not read as success to a shell, so it exits with 255. The event lines keep the full code.
int exitStatus(int code)
{
    if (code == engine::kResultOk)
        return 0;
    return (code & 0xFF) == 0 ? 255 : code;
}

void printLine(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

constexpr const char* kRunUsage = "usage: vorn-engine run <task.json> [--stop-on-eof]\n";
constexpr const char* kPackUsage = "usage: vorn-engine pack <spec.json>\n";

// `args` is the command line as UTF-8; `given` holds the arguments byte for byte as the
// system passed them, which is what names a file on this platform.
int dispatch(const std::vector<std::string>& args, const std::vector<std::string>& given)
{
    if (args.size() < 2) {
        printLine(std::string(kRunUsage) + "       vorn-engine pack <spec.json>\n"
                  + "       vorn-engine gpu-info | system-info | version\n");
        return 1;
    }
    const std::string& command = args[1];
    if (command == "version")
        return exitStatus(engine::versionCommand());
    if (command == "crash-test")
        return engine::crashTestCommand(std::vector<std::string>(args.begin() + 2, args.end()));
    if (command == "gpu-info" || command == "system-info")
        return exitStatus(engine::libraryInfoCommand(command));
    if (command == "pack") {
        if (args.size() < 3) {
            printLine(kPackUsage);
            return 1;
        }
        return exitStatus(engine::packCommand(given[2]));
    }
    if (command == "run") {
        if (args.size() < 3) {
            printLine(kRunUsage);
            return 1;
        }
        bool stopOnEof = false;
        for (std::size_t i = 3; i < args.size(); ++i)
            stopOnEof = stopOnEof || args[i] == "--stop-on-eof";
        return exitStatus(engine::runCommand(given[2], stopOnEof));
    }
    printLine("unknown command: " + command + "\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    engine::installCrashHandler();
    // A studio that has gone away closes the pipe; a failed write must not end the run.
    std::signal(SIGPIPE, SIG_IGN);

    int status = engine::kResultFileError;
    try {
        const std::vector<std::string> given(argv, argv + argc);
        status = dispatch(engine::utf8Arguments(argc, argv), given);
    } catch (const std::exception& e) {
        engine::emitEvent(nlohmann::json{{"event", "error"}, {"text", std::string("engine shell exception: ") + e.what()}});
        status = engine::kResultFileError;
    } catch (...) {
        engine::emitEvent(nlohmann::json{{"event", "error"}, {"text", "engine shell unknown exception"}});
        status = engine::kResultFileError;
    }
    // Threads that outlive main (the standard-input watcher) write nothing more.
    engine::closeEvents();
    return status;
}
