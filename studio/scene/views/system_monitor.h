#pragma once
// Samples the machine's load once a second: processor, memory, and the GPU when the NVIDIA
// management library is there.

#include <QObject>

class SystemMonitor : public QObject
{
    Q_OBJECT
public:
    explicit SystemMonitor(QObject* parent = nullptr);
    ~SystemMonitor() override;

    void sample();

signals:
    // -1 for what cannot be read (cpu also on the first sample); video memory 0 when unknown.
    void sampled(int cpuPercent, int memPercent, int gpuPercent, double vramUsedMb, double vramTotalMb);
};
