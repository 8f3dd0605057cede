#pragma once
// Samples the machine's load once a second: processor, memory, and the first NVIDIA GPU when
// the NVIDIA management library (libnvidia-ml.so.1) is there. Without it the GPU figures are
// reported as unknown and everything else works.

#include "scene/views/machine_load.h"

#include <QLibrary>
#include <QObject>
#include <QString>

class QTimer;

class SystemMonitor : public QObject
{
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 1000;

    explicit SystemMonitor(QObject* parent = nullptr);
    // The library to load and the /proc folder to read, for tests.
    SystemMonitor(const QString& nvmlLibrary, const QString& procFolder, QObject* parent = nullptr);
    ~SystemMonitor() override;

    void sample();
    bool gpuReady() const { return ready; }

signals:
    // -1 for what cannot be read (cpu also on the first sample); video memory 0 when unknown.
    void sampled(int cpuPercent, int memPercent, int gpuPercent, double vramUsedMb, double vramTotalMb);

private:
    using NvmlDevice = void*;
    using GetUtilizationFn = int (*)(NvmlDevice, void*);
    using GetMemoryInfoFn = int (*)(NvmlDevice, void*);

    void loadNvml(const QString& library);

    ProcessorTimes previous;
    QLibrary nvml;
    NvmlDevice device = nullptr;
    bool ready = false;
    GetUtilizationFn getUtilization = nullptr;
    GetMemoryInfoFn getMemoryInfo = nullptr;
    QString procFolder;
    QTimer* timer = nullptr;
};
