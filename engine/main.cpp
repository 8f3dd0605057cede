#include "crash_handler.h"
#include "engine_constants.h"

#include <corva.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    engine::installCrashHandler();
    if (argc < 2) {
        std::cout << "usage: vorn-engine run <task.json> [--stop-on-eof]\n"
                  << "       vorn-engine pack <spec.json>\n"
                  << "       vorn-engine gpu-info | system-info | version\n";
        return 1;
    }
    if (std::strcmp(argv[1], "version") == 0) {
        nlohmann::json j;
        j["event"] = "version";
        j["api_version"] = vorn_api_version();
        j["engine_version"] = engine::kEngineVersion;
        j["engine_commit"] = engine::kEngineCommit;
        j["corva_commit"] = vorn_build_info();
        std::cout << j.dump() << "\n";
        return 0;
    }
    if (std::strcmp(argv[1], "crash-test") == 0)
        return engine::crashTestCommand(std::vector<std::string>(argv + 2, argv + argc));
    std::cout << "unknown command: " << argv[1] << "\n";
    return 1;
}
