/*
 * Turns the text of /proc/stat and /proc/meminfo into load figures. Memory load comes from a
 * single reading, but processor load needs two samples, since the kernel's counters only grow:
 * keep the earlier ProcessorTimes and pass both to processorPercent. A file that does not open
 * becomes empty text, which the parsers report as no value or -1.
 */
#include "scene/views/machine_load.h"

#include <QFile>
#include <QList>

#include <cmath>

namespace {

QByteArray readProcFile(const QString& path)
{
    // Files in /proc report size 0, so read until the end rather than by size.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

std::optional<ProcessorTimes> parseProcStat(const QByteArray& text)
{
    for (const QByteArray& line : text.split('\n')) {
        // simplified() folds runs of spaces, so the double space after "cpu" makes no empty field.
        // The per-core lines ("cpu0") fail the exact match.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.isEmpty() || fields[0] != "cpu")
            continue;
        // cpu user nice system idle iowait irq softirq steal (guest time is inside user)
        if (fields.size() < 5)
            return std::nullopt;
        // Columns the line does not have stay 0; only the first four are required.
        uint64_t v[8] = {};
        for (int i = 0; i < 8 && i + 1 < fields.size(); ++i) {
            bool ok = false;
            v[i] = fields[i + 1].toULongLong(&ok);
            if (!ok)
                return std::nullopt;
        }
        ProcessorTimes t;
        t.idle = v[3] + v[4];
        t.user = v[0] + v[1];
        t.kernel = v[2] + v[5] + v[6] + v[7] + t.idle;
        return t;
    }
    return std::nullopt;
}

int parseMeminfo(const QByteArray& text)
{
    qint64 total = -1, available = -1;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        bool ok = false;
        const qint64 value = fields[1].toLongLong(&ok);
        if (!ok)
            continue;
        if (fields[0] == "MemTotal:")
            total = value;
        else if (fields[0] == "MemAvailable:")
            available = value;
    }
    // This also keeps the division below from zero and the result within 0 to 100.
    if (total <= 0 || available < 0 || available > total)
        return -1;
    return int(double(total - available) * 100 / double(total) + 0.5);
}

int processorPercent(const ProcessorTimes& previous, const ProcessorTimes& current)
{
    if (previous.idle == 0)
        return -1;
    const uint64_t total = (current.kernel - previous.kernel) + (current.user - previous.user);
    if (total == 0)
        return -1;
    const double idle = double(current.idle - previous.idle);
    // With idle up by 50, kernel by 70 and user by 30, the total is 100 and the result 50.
    return int((double(total) - idle) * 100 / double(total) + 0.5);
}

std::optional<ProcessorTimes> readProcessorTimes(const QString& procFolder)
{
    return parseProcStat(readProcFile(procFolder + QStringLiteral("/stat")));
}

int readMemoryLoad(const QString& procFolder)
{
    return parseMeminfo(readProcFile(procFolder + QStringLiteral("/meminfo")));
}
