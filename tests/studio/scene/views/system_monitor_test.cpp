// The load sampler: the /proc parsers, the processor share from two samples, and the GPU
// figures through a small NVML of our own (or none at all).
#include "scene/views/machine_load.h"
#include "scene/views/system_monitor.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <dlfcn.h>

namespace {

// Checks the parsers on literal text, then the monitor on a /proc folder whose figures each test
// rewrites between samples. The monitor reads the processor times once when it is built, so "stat"
// has to be written first; each later sample() reports the share since the previous reading and
// emits one signal, which lastOf() unpacks. A figure that cannot be had is -1, or 0 for GPU
// memory. The GPU tests load a fake library that the fixture also holds open, so both sides work
// on the same counters and switches.
QByteArray statText(uint64_t user, uint64_t nice, uint64_t system, uint64_t idle, uint64_t iowait)
{
    return QStringLiteral("cpu  %1 %2 %3 %4 %5 0 0 0 0 0\ncpu0 1 2 3 4 5 0 0 0 0 0\nintr 12345\n")
        .arg(user).arg(nice).arg(system).arg(idle).arg(iowait).toLatin1();
}

// 12 of 16 million kB are in use, 75 %. MemFree is set apart from MemAvailable on purpose: used by
// mistake, it would give 94.
const QByteArray kMeminfo = "MemTotal:       16000000 kB\nMemFree:         1000000 kB\n"
                            "MemAvailable:    4000000 kB\nBuffers:          100 kB\n";

// A /proc folder of the test's own whose figures the test moves on between samples.
class FakeProc {
public:
    // Writes no "stat", so a test that leaves it out has a folder with unreadable processor times.
    FakeProc() { write("meminfo", kMeminfo); }
    QString path() const { return dir.path(); }
    void write(const char* name, const QByteArray& text)
    {
        QFile f(dir.filePath(QLatin1String(name)));
        // Truncating keeps the tail of a longer earlier text from surviving. The file is closed,
        // and so flushed, when f goes out of scope, before the next sample reads it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

private:
    QTemporaryDir dir;
};

// The fields follow the order of the signal's arguments: three percentages, then GPU memory used
// and in total, in MiB.
struct Sample {
    int cpu, mem, gpu;
    double used, total;
};

Sample lastOf(const QSignalSpy& spy)
{
    // Needs at least one recorded signal; last() on an empty list is not allowed.
    const QList<QVariant> a = spy.last();
    return {a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toDouble(), a[4].toDouble()};
}

TEST(MachineLoad, ProcStatCountsIowaitAsIdleAndNiceAsUser)
{
    const auto t = parseProcStat("cpu  100 20 30 400 50 6 7 8 9 10\ncpu0 1 1 1 1 1\n");
    ASSERT_TRUE(t);
    // Idle is 400 + 50, with the iowait column added.
    EXPECT_EQ(t->idle, 450u);
    EXPECT_EQ(t->user, 120u);
    // The kernel figure includes the idle time, so kernel plus user is all the time there is. The
    // last two columns, 9 and 10, are added nowhere.
    EXPECT_EQ(t->kernel, 30u + 6 + 7 + 8 + 450);

    EXPECT_FALSE(parseProcStat("cpu0 1 2 3 4 5\n"));   // no total line
    EXPECT_FALSE(parseProcStat("cpu 1 2 x 4 5\n"));    // not a number
    EXPECT_FALSE(parseProcStat("cpu 1 2\n"));          // too short
    EXPECT_FALSE(parseProcStat(""));
    EXPECT_TRUE(parseProcStat("cpu 1 2 3 4\n"));       // old kernels stop after idle
}

TEST(MachineLoad, ProcessorPercentFromTwoSamples)
{
    // The times are listed as idle, kernel, user. Kernel contains idle, so the total is the kernel
    // delta plus the user delta, and the busy part is that less the idle delta: in the first case
    // 2 + 2 = 4, less 1, is 3 of 4.
    struct Case { ProcessorTimes a, b; int expected; };
    const Case cases[] = {
        {{10, 20, 20}, {11, 22, 22}, 75},   // idle delta 1 of 4
        {{10, 20, 20}, {10, 20, 20}, -1},   // no time passed
        {{0, 20, 20}, {11, 22, 22}, -1},    // no earlier sample
        {{10, 20, 20}, {13, 21, 22}, 0},    // idle all the time
        {{10, 20, 20}, {10, 21, 22}, 100},
        {{10, 20, 20}, {11, 21, 21}, 50},
        {{10, 20, 20}, {12, 23, 20}, 33},   // 1 / 3 rounds down
        {{10, 20, 20}, {11, 23, 20}, 67},   // 2 / 3 rounds up
    };
    for (const Case& c : cases)
        EXPECT_EQ(processorPercent(c.a, c.b), c.expected) << c.b.idle << " " << c.b.kernel << " " << c.b.user;
}

TEST(MachineLoad, MeminfoIsTotalLessAvailable)
{
    EXPECT_EQ(parseMeminfo(kMeminfo), 75);
    // 2 of 3 kB are in use, 66.7 %, rounded up.
    EXPECT_EQ(parseMeminfo("MemTotal: 3 kB\nMemAvailable: 1 kB\n"), 67);
    EXPECT_EQ(parseMeminfo("MemTotal: 1000 kB\nMemFree: 500 kB\n"), -1); // no MemAvailable
    // A total of zero would be a division by zero, and on the next line more available than there
    // is would give a negative share; both count as unknown.
    EXPECT_EQ(parseMeminfo("MemTotal: 0 kB\nMemAvailable: 0 kB\n"), -1);
    EXPECT_EQ(parseMeminfo("MemTotal: 10 kB\nMemAvailable: 20 kB\n"), -1);
    EXPECT_EQ(parseMeminfo(""), -1);
}

TEST(SystemMonitor, WithoutNvmlTheGpuIsUnknownAndTheRestIsReported)
{
    FakeProc proc;
    proc.write("stat", statText(100, 0, 100, 100, 0));
    // A path that does not exist keeps the test independent of any NVIDIA driver on the machine.
    SystemMonitor monitor(QStringLiteral("/nonexistent/libnvidia-ml.so.1"), proc.path());
    EXPECT_FALSE(monitor.gpuReady());
    QSignalSpy spy(&monitor, &SystemMonitor::sampled);
    proc.write("stat", statText(103, 0, 100, 101, 0)); // 3 busy of 4
    monitor.sample();
    ASSERT_EQ(spy.count(), 1);
    const Sample s = lastOf(spy);
    EXPECT_EQ(s.cpu, 75);
    EXPECT_EQ(s.mem, 75);
    EXPECT_EQ(s.gpu, -1);
    EXPECT_EQ(s.used, 0.0);
    EXPECT_EQ(s.total, 0.0);
}

TEST(SystemMonitor, NoTimePassingReportsUnknownAndStillTakesTheNewTimes)
{
    FakeProc proc;
    proc.write("stat", statText(100, 0, 100, 100, 0));
    SystemMonitor monitor(QStringLiteral("/nonexistent/libnvidia-ml.so.1"), proc.path());
    QSignalSpy spy(&monitor, &SystemMonitor::sampled);
    // "stat" has not changed since the constructor read it, so the total delta is zero and there
    // is no share to report.
    monitor.sample();
    EXPECT_EQ(lastOf(spy).cpu, -1);
    // One user tick and three idle ticks more: 1 busy of 4.
    proc.write("stat", statText(101, 0, 100, 103, 0));
    monitor.sample();
    EXPECT_EQ(lastOf(spy).cpu, 25);
}

TEST(SystemMonitor, UnreadableProcGivesUnknownFiguresAndTheFirstGoodSampleStartsOver)
{
    FakeProc proc;
    // With "meminfo" removed and "stat" not written, neither source can be read; the sample must
    // still be reported.
    QFile::remove(proc.path() + "/meminfo");
    SystemMonitor monitor(QStringLiteral("/nonexistent/libnvidia-ml.so.1"), proc.path());
    QSignalSpy spy(&monitor, &SystemMonitor::sampled);
    monitor.sample();
    EXPECT_EQ(lastOf(spy).cpu, -1);
    EXPECT_EQ(lastOf(spy).mem, -1);
    proc.write("stat", statText(100, 0, 100, 100, 0));
    monitor.sample();
    EXPECT_EQ(lastOf(spy).cpu, -1); // the first times
    // Two user and two idle ticks since the first good reading: 2 busy of 4.
    proc.write("stat", statText(102, 0, 100, 102, 0));
    monitor.sample();
    EXPECT_EQ(lastOf(spy).cpu, 50);
}

TEST(SystemMonitor, TheTimerSampleAlreadyCarriesAProcessorPercentage)
{
    SystemMonitor monitor(QStringLiteral("/nonexistent/libnvidia-ml.so.1"), QStringLiteral("/proc"));
    QSignalSpy spy(&monitor, &SystemMonitor::sampled);
    // sample() is not called here: the monitor's own timer has to fire, on the real /proc. The
    // times read at construction are what make the first percentage possible.
    ASSERT_TRUE(spy.wait(10000));
    const Sample s = lastOf(spy);
    EXPECT_GE(s.cpu, 0);
    EXPECT_LE(s.cpu, 100);
    EXPECT_GT(s.mem, 0);
    EXPECT_LE(s.mem, 100);
    EXPECT_EQ(s.gpu, -1);
}

class FakeNvml : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loading the same file again returns the library already in memory, so what is set
        // through this handle is what the monitor sees.
        control = dlopen(FAKE_NVML_PATH, RTLD_NOW);
        ASSERT_NE(control, nullptr) << dlerror();
        setFails = reinterpret_cast<void (*)(int)>(dlsym(control, "fakeNvmlSetUtilisationFails"));
        shutdowns = reinterpret_cast<int (*)()>(dlsym(control, "fakeNvmlShutdowns"));
        ASSERT_TRUE(setFails && shutdowns);
        // The switch belongs to the library, not to the test, so it is put back here and again in
        // TearDown.
        setFails(0);
        proc.write("stat", statText(100, 0, 100, 100, 0));
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp has failed part of the way, hence the null checks. The
        // call has to come before dlclose, which may unload the function it points to.
        if (setFails)
            setFails(0);
        if (control)
            dlclose(control);
    }

    // Held so that the fake stays loaded, and its counters readable, after the monitor unloads it.
    void* control = nullptr;
    void (*setFails)(int) = nullptr;
    int (*shutdowns)() = nullptr;
    FakeProc proc;
};

TEST_F(FakeNvml, ReportsTheFirstDeviceInMiB)
{
    // The counter may already stand above zero from an earlier test, so only the difference is
    // checked.
    const int before = shutdowns();
    {
        SystemMonitor monitor(QStringLiteral(FAKE_NVML_PATH), proc.path());
        EXPECT_TRUE(monitor.gpuReady());
        QSignalSpy spy(&monitor, &SystemMonitor::sampled);
        monitor.sample();
        const Sample s = lastOf(spy);
        EXPECT_EQ(s.gpu, 37);
        // The half MiB would be lost if bytes were turned into MiB by whole-number division.
        EXPECT_DOUBLE_EQ(s.used, 3072.5); // not rounded
        EXPECT_DOUBLE_EQ(s.total, 8192.0);
    }
    // The inner block has ended and destroyed the monitor, which must shut the library down
    // exactly once.
    EXPECT_EQ(shutdowns(), before + 1);
}

TEST_F(FakeNvml, AFailedUtilisationQueryKeepsTheMemoryFigures)
{
    SystemMonitor monitor(QStringLiteral(FAKE_NVML_PATH), proc.path());
    QSignalSpy spy(&monitor, &SystemMonitor::sampled);
    // Switched on after the monitor is built, so start-up succeeds and only the later query fails.
    setFails(1);
    monitor.sample();
    const Sample s = lastOf(spy);
    EXPECT_EQ(s.gpu, -1);
    EXPECT_DOUBLE_EQ(s.used, 3072.5);
    EXPECT_DOUBLE_EQ(s.total, 8192.0);
}

TEST(SystemMonitor, ALibraryWithoutTheEntryPointsLeavesTheGpuUnknown)
{
    // A shared library that is not NVML: it loads, but the functions are not there.
    FakeProc proc;
    proc.write("stat", statText(100, 0, 100, 100, 0));
    SystemMonitor monitor(testing_support::binDir() + QStringLiteral("/libcorva.so"), proc.path());
    // Loading alone is not enough to be ready: the functions must be found as well.
    EXPECT_FALSE(monitor.gpuReady());
    QSignalSpy spy(&monitor, &SystemMonitor::sampled);
    monitor.sample();
    EXPECT_EQ(lastOf(spy).gpu, -1);
    EXPECT_EQ(lastOf(spy).total, 0.0);
}

} // namespace
