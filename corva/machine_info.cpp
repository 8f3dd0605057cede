/*
 * Builds two JSON reports, one on processor, memory and operating system and one on graphics
 * processors. systemInfoJson reads two /proc texts whole, hands each to a parser that works
 * through key and value lines, and adds what uname answers. A text that cannot be read arrives
 * empty, so its fields end as fallback values instead of an error. The graphics report is fixed.
 */
#include "machine_info.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include <sys/utsname.h>
#include <unistd.h>

namespace corva {
namespace {

std::string readWhole(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// "key<TAB>: value" lines; the key trimmed.
bool splitLine(const std::string& line, std::string& key, std::string& value)
{
    // Splits at the first colon, so a value may contain colons itself.
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    key = trim(line.substr(0, colon));
    value = trim(line.substr(colon + 1));
    return true;
}

// stoll stops at the first character that is not part of the number, so "16384 kB" gives 16384.
// Text without a leading number gives -1, meaning unknown.
long long leadingNumber(const std::string& v)
{
    try {
        return std::stoll(v);
    } catch (...) {
        return -1;
    }
}

} // namespace

CpuSummary parseCpuInfo(const std::string& text)
{
    CpuSummary cpu;
    // Core ids repeat between sockets, so the pair identifies a core; hardware threads of one core
    // share a pair and count once.
    std::set<std::pair<std::string, std::string>> cores; // (physical id, core id)
    std::string physical;
    std::istringstream in(text);
    std::string line, key, value;
    while (std::getline(in, line)) {
        if (!splitLine(line, key, value))
            continue;
        if (key == "processor") {
            ++cpu.logicalCores;
        } else if (key == "model name" && cpu.model.empty()) {
            cpu.model = value;
        } else if (key == "cpu MHz" && cpu.mhz == 0) {
            try {
                cpu.mhz = std::stod(value);
            } catch (...) {
            }
        } else if (key == "physical id") {
            // Remembered for the "core id" line that follows it in the same processor block.
            physical = value;
        } else if (key == "core id") {
            cores.insert({physical, value});
        }
    }
    // Without any "core id" lines, each logical processor counts as a core.
    cpu.physicalCores = cores.empty() ? cpu.logicalCores : static_cast<int>(cores.size());
    return cpu;
}

MemorySummary parseMemInfo(const std::string& text)
{
    MemorySummary mem;
    std::istringstream in(text);
    std::string line, key, value;
    while (std::getline(in, line)) {
        if (!splitLine(line, key, value))
            continue;
        if (key == "MemTotal")
            mem.totalKb = leadingNumber(value);
        else if (key == "MemAvailable")
            mem.availableKb = leadingNumber(value);
    }
    return mem;
}

std::string systemInfoJson()
{
    const CpuSummary cpu = parseCpuInfo(readWhole("/proc/cpuinfo"));
    const MemorySummary mem = parseMemInfo(readWhole("/proc/meminfo"));
    nlohmann::ordered_json j;
    j["cpu"] = {{"model", cpu.model.empty() ? std::string("unknown") : cpu.model},
                {"logical_cores", cpu.logicalCores > 0 ? cpu.logicalCores : static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN))},
                {"physical_cores", cpu.physicalCores},
                {"mhz", cpu.mhz}};
    // Keeps the unknown marker at -1, which plain division would turn into 0.
    auto mb = [](long long kb) { return kb < 0 ? -1LL : kb / 1024; };
    j["memory"] = {{"total_mb", mb(mem.totalKb)}, {"available_mb", mb(mem.availableKb)}};
    utsname u {};
    if (uname(&u) == 0)
        j["os"] = {{"name", u.sysname}, {"release", u.release}, {"machine", u.machine}};
    j["gpu_count"] = 0;
    // Invalid UTF-8 in a name is replaced here; the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string gpuInfoJson()
{
    nlohmann::ordered_json j;
    j["gpu_count"] = 0;
    j["gpus"] = nlohmann::json::array();
    j["cuda_available"] = false;
    return j.dump();
}

} // namespace corva
