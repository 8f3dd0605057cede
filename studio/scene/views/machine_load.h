#pragma once
// The machine's processor and memory load as the kernel reports them in /proc: the processor
// times of the "cpu" line of /proc/stat (time waiting for I/O counts as idle) and the memory in
// use of /proc/meminfo (MemTotal - MemAvailable). The parsers are pure; the readers take the
// /proc folder so that a test can give its own.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// Cumulative processor times in the kernel's clock ticks. `kernel` includes `idle`, so that
// kernel + user is all the time that passed.
struct ProcessorTimes {
    uint64_t idle = 0;
    uint64_t kernel = 0;
    uint64_t user = 0;
};

std::optional<ProcessorTimes> parseProcStat(const QByteArray& text);
// Percentage of memory in use, rounded; -1 when the text lacks the two figures.
int parseMeminfo(const QByteArray& text);
// Busy share of the time between two samples, rounded; -1 when no time passed or there is no
// earlier sample (its idle time 0).
int processorPercent(const ProcessorTimes& previous, const ProcessorTimes& current);

std::optional<ProcessorTimes> readProcessorTimes(const QString& procFolder);
int readMemoryLoad(const QString& procFolder);
