#pragma once
// Writes a minidump (the standard "MDMP" layout) of this process from inside a signal handler:
// header, stream directory, system information, the exception with the faulting thread's
// registers, every thread given with its registers and stack memory, the memory list, the module
// list with build ids, and the Linux maps, status and auxv texts. Uses only raw system calls and
// caller-provided storage: no allocation, no stdio, no locks. x86-64 only; elsewhere it writes
// nothing and fails.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <ucontext.h>

namespace engine {

struct DumpThreadState {
    pid_t tid = 0;
    ucontext_t context{};
    unsigned char fpState[512] = {}; // the FXSAVE area the context pointed at
    bool hasFpState = false;
};

struct DumpException {
    pid_t tid = 0;
    int signal = 0;
    int signalCode = 0;
    std::uint64_t faultAddress = 0; // the data address of the fault (si_addr)
};

// One entry of /proc/self/maps.
struct MappedRegion {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t offset = 0;
    bool readable = false;
    bool executable = false;
    const char* path = nullptr;  // into the maps text; not NUL-terminated
    std::size_t pathLength = 0;
};

// The process's memory map, parsed from a text held by the caller.
class MemoryMap {
public:
    // Parses up to `capacity` regions from `text` (which must outlive the map).
    void parse(const char* text, std::size_t length, MappedRegion* regions, std::size_t capacity);
    const MappedRegion* find(std::uint64_t address) const;
    bool isReadable(std::uint64_t address, std::uint64_t length) const;
    // The lowest start of the file mapped by the region holding `address`, found among the
    // regions of the same path: the module's load base. 0 when the address is in no file.
    std::uint64_t moduleBase(std::uint64_t address, const MappedRegion** moduleRegion = nullptr) const;
    std::size_t count() const { return count_; }
    const MappedRegion& at(std::size_t i) const { return regions_[i]; }

private:
    MappedRegion* regions_ = nullptr;
    std::size_t count_ = 0;
};

struct MinidumpInput {
    const DumpException* exception = nullptr;
    const DumpThreadState* threads = nullptr; // the crashing thread first
    std::size_t threadCount = 0;
    const MemoryMap* map = nullptr;
    const char* mapsText = nullptr;
    std::size_t mapsLength = 0;
    const char* statusText = nullptr;
    std::size_t statusLength = 0;
    const char* auxv = nullptr;
    std::size_t auxvLength = 0;
    std::uint32_t timeStamp = 0;
    std::uint32_t cpuCount = 1;
};

// Writes the dump to an open file descriptor positioned at 0. Returns 0 on success, else the
// errno of the failed step.
int writeMinidump(int fd, const MinidumpInput& input);

} // namespace engine
