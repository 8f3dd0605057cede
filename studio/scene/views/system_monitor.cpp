/*
 * Polls processor, memory and GPU load on a timer and emits each round of readings as one signal.
 * The GPU library is bound by name at run time, so a machine without it still gets the other
 * figures, and sampling asks the GPU only once that binding has reached a device handle. Processor
 * load is worked out between two readings, so each good one is kept for the next.
 */
#include "scene/views/system_monitor.h"

#include <QTimer>

#include <cstdint>

namespace {

const char* const kNvmlLibrary = "libnvidia-ml.so.1";

// The records NVML fills: utilisation (GPU busy %, memory busy %) and memory in bytes.
struct NvmlUtilization {
    unsigned int gpu;
    unsigned int memory;
};
// The library fills this record and the one above through an untyped pointer, so field order and
// widths must match its own C structs.
struct NvmlMemory {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};

using InitFn = int (*)();
using HandleByIndexFn = int (*)(unsigned int, void**);
using ShutdownFn = int (*)();

constexpr double kBytesPerMiB = 1048576.0;

} // namespace

SystemMonitor::SystemMonitor(QObject* parent)
    : SystemMonitor(QString::fromLatin1(kNvmlLibrary), QStringLiteral("/proc"), parent)
{
}

SystemMonitor::SystemMonitor(const QString& nvmlLibrary, const QString& procFolder, QObject* parent)
    : QObject(parent), procFolder(procFolder)
{
    loadNvml(nvmlLibrary);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &SystemMonitor::sample);
    timer->start(kIntervalMs);
    // No receiver can be connected yet: this call stores the first processor times, so the first
    // timer tick has something to compare with.
    sample();
}

SystemMonitor::~SystemMonitor()
{
    if (!nvml.isLoaded())
        return;
    if (auto shutdown = reinterpret_cast<ShutdownFn>(nvml.resolve("nvmlShutdown")))
        shutdown();
    nvml.unload();
}

void SystemMonitor::loadNvml(const QString& library)
{
    nvml.setFileName(library);
    if (!nvml.load())
        return;
    // The library stays loaded also when a function is missing or a call fails.
    auto init = reinterpret_cast<InitFn>(nvml.resolve("nvmlInit_v2"));
    auto handleByIndex = reinterpret_cast<HandleByIndexFn>(nvml.resolve("nvmlDeviceGetHandleByIndex_v2"));
    getUtilization = reinterpret_cast<GetUtilizationFn>(nvml.resolve("nvmlDeviceGetUtilizationRates"));
    getMemoryInfo = reinterpret_cast<GetMemoryInfoFn>(nvml.resolve("nvmlDeviceGetMemoryInfo"));
    if (!init || !handleByIndex || !getUtilization || !getMemoryInfo)
        return;
    if (init() != 0)
        return;
    ready = handleByIndex(0, &device) == 0;
}

void SystemMonitor::sample()
{
    int cpu = -1;
    if (const std::optional<ProcessorTimes> now = readProcessorTimes(procFolder)) {
        // A failed read leaves `previous` alone, so the next good one is measured over the longer
        // gap.
        cpu = processorPercent(previous, *now);
        previous = *now;
    }
    const int mem = readMemoryLoad(procFolder);

    int gpu = -1;
    double used = 0, total = 0;
    if (ready) {
        NvmlUtilization utilisation{};
        if (getUtilization(device, &utilisation) == 0)
            gpu = int(utilisation.gpu);
        NvmlMemory memory{};
        if (getMemoryInfo(device, &memory) == 0) {
            // 8589934592 bytes come out as 8192.
            used = double(memory.used) / kBytesPerMiB;
            total = double(memory.total) / kBytesPerMiB;
        }
    }
    emit sampled(cpu, mem, gpu, used, total);
}
