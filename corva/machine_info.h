#pragma once
// What the library reports about the machine it runs on: processor and memory from /proc, and
// the graphics processors it could compute on (none in this stand-in).

#include <string>

namespace corva {

// Compact JSON objects.
std::string systemInfoJson();
std::string gpuInfoJson();

// The parts of /proc/cpuinfo and /proc/meminfo texts that the reports use; exposed so that
// tests can feed fixed texts.
struct CpuSummary {
    std::string model;
    int logicalCores = 0;
    int physicalCores = 0;
    double mhz = 0;
};
struct MemorySummary {
    long long totalKb = -1;
    long long availableKb = -1;
};
CpuSummary parseCpuInfo(const std::string& text);
MemorySummary parseMemInfo(const std::string& text);

} // namespace corva
