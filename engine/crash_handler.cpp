/*
 * Turns a fatal signal into a minidump, a text report beside it and JSON lines on standard output,
 * then lets the signal end the process. installCrashHandler prepares beforehand what a signal
 * handler cannot do itself. On a fault, crashHandler reads the memory map, classifies the fault,
 * has the other threads leave their registers through snapshotHandler, and writes its output. It
 * works in static buffers and mostly through raw system calls, because the heap and the library's
 * locks may be in any state at that moment. The dump folder has to be set before the fault to have
 * an effect.
 */
#include "crash_handler.h"

#include "minidump_writer.h"
#include "signal_safe_text.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

namespace engine {

namespace {

// Exception codes kept in the crash lines and the report.
constexpr std::uint32_t kAccessViolation = 0xC0000005;
constexpr std::uint32_t kInPageError = 0xC0000006;
constexpr std::uint32_t kMisalignment = 0x80000002;
constexpr std::uint32_t kIllegalInstruction = 0xC000001D;
constexpr std::uint32_t kIntDivideByZero = 0xC0000094;
constexpr std::uint32_t kIntOverflow = 0xC0000095;
constexpr std::uint32_t kFltDivideByZero = 0xC000008E;
constexpr std::uint32_t kFltInexact = 0xC000008F;
constexpr std::uint32_t kFltInvalid = 0xC0000090;
constexpr std::uint32_t kFltOverflow = 0xC0000091;
constexpr std::uint32_t kFltUnderflow = 0xC0000093;
constexpr std::uint32_t kStackOverflow = 0xC00000FD;
constexpr std::uint32_t kFailFast = 0xC0000409;

// 1024 bytes less than kPathCapacity, which leaves room for the file name behind the folder.
constexpr std::size_t kDirCapacity = 3072;
constexpr std::size_t kPathCapacity = 4096;
constexpr std::size_t kReportCapacity = 1024; // the report holds at most 1023 bytes
constexpr std::size_t kAltStackSize = 256 * 1024;
constexpr std::size_t kMaxThreads = 256;
constexpr std::size_t kMaxRegions = 8192;
constexpr std::uint64_t kStackOverflowReach = 64 * 1024;
constexpr long kSnapshotWaitNs = 500L * 1000 * 1000;

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the handler touches is here, allocated before any fault.
char g_dumpDir[kDirCapacity];
// Goes from 0 to 1 once and is not reset, so one thread of the process does the reporting.
std::atomic<int> g_crashLatch{0};
long g_utcOffsetSeconds = 0;
std::uint32_t g_cpuCount = 1;
// Stays 0 until installCrashHandler runs; collectThreads then records the crashing thread alone.
int g_snapshotSignal = 0;
void* g_altStack = nullptr;

char g_dumpPath[kPathCapacity];
char g_reportPath[kPathCapacity];
char g_modulePath[kPathCapacity];
char g_report[kReportCapacity];
char g_line[2 * kPathCapacity + 1024];
char g_maps[1 << 20];
char g_status[8192];
char g_auxv[4096];
MappedRegion g_regions[kMaxRegions];
// Slot 0 belongs to the crashing thread; the thread in g_snapshotTids[i] fills slot i + 1.
DumpThreadState g_threads[kMaxThreads];
pid_t g_snapshotTids[kMaxThreads];
// Set with release after a slot is filled and read with acquire, so whoever sees a 1 also sees the
// registers in the slot.
std::atomic<int> g_snapshotReady[kMaxThreads];
std::size_t g_snapshotCount = 0;

pid_t currentTid()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void writeOut(const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        // Writes to descriptor 1 directly, because the faulting thread may hold the lock of the
        // stdio buffer. The loop carries on after a partial write or an interrupted call; other
        // failures end it quietly, as nothing is left to report them to.
        const long n = syscall(SYS_write, 1, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Returns the number of bytes read, without adding a NUL. A file that cannot be opened gives 0,
// and one longer than cap is cut. Files in /proc may arrive in pieces, hence the loop.
std::size_t readWhole(const char* path, char* buf, std::size_t cap)
{
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0)
        return 0;
    std::size_t len = 0;
    while (len < cap) {
        const long n = syscall(SYS_read, fd, buf + len, cap - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        len += static_cast<std::size_t>(n);
    }
    syscall(SYS_close, fd);
    return len;
}

// Windows-style system error codes for the failures a dump file can meet.
std::uint32_t systemErrorCode(int err)
{
    switch (err) {
    case 0:
        return 0;
    case ENOENT:
    case ENOTDIR:
        return 3; // path not found
    case EACCES:
    case EPERM:
    case EROFS:
        return 5; // access denied
    case ENOSPC:
        return 112; // disk full
    case ENAMETOOLONG:
        return 206;
    default:
        // Errors without an entry above keep their errno number.
        return static_cast<std::uint32_t>(err);
    }
}

// Local civil time from the epoch, with the zone offset taken at start-up (localtime is not
// safe inside a signal handler).
void civilTime(std::time_t t, unsigned& year, unsigned& month, unsigned& day, unsigned& hour, unsigned& minute,
               unsigned& second)
{
    long long s = static_cast<long long>(t) + g_utcOffsetSeconds;
    long long days = s / 86400;
    long long rem = s % 86400;
    // Division rounds towards zero, so a moment before the epoch leaves a negative rest: -1 s
    // becomes day -1 and second 86399.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    hour = static_cast<unsigned>(rem / 3600);
    minute = static_cast<unsigned>(rem % 3600 / 60);
    second = static_cast<unsigned>(rem % 60);
    // From here on years begin on 1 March, which puts the leap day at the end of the year. The
    // days are counted in eras of 400 years, 146097 days each.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    // Traced for epoch day 0: 719468 is era 4 with doe = 135080, yoe = 369 and doy = 306; then mp
    // = 10 gives day 1, month 1, and the year is 369 + 1600 + 1 = 1970.
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    year = static_cast<unsigned>(static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

// avKind and avAddress are filled in for an access violation alone; other codes, a stack overflow
// among them, leave both at 0.
struct FaultFacts {
    std::uint32_t code = 0;
    std::uint64_t address = 0; // of the faulting instruction
    std::uint64_t avKind = 0;
    std::uint64_t avAddress = 0;
};

FaultFacts classify(int sig, const siginfo_t* info, const ucontext_t* uc, const MemoryMap& map)
{
    FaultFacts f;
#if defined(__x86_64__)
    const std::uint64_t ip = uc ? static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]) : 0;
    const std::uint64_t sp = uc ? static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]) : 0;
    const std::uint64_t err = uc ? static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_ERR]) : 0;
#else
    const std::uint64_t ip = 0, sp = 0, err = 0;
#endif
    f.address = ip;
    const std::uint64_t dataAddress = info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
    switch (sig) {
    case SIGSEGV: {
        // A fault just below the stack pointer, in no readable mapping, is the stack running
        // into its guard.
        const std::uint64_t distance = dataAddress > sp ? dataAddress - sp : sp - dataAddress;
        // The distance is taken in both directions, so an unreadable address up to 64 KiB on
        // either side of the stack pointer counts as a stack overflow. A null data address goes to
        // the other branch.
        if (dataAddress && distance <= kStackOverflowReach && !map.isReadable(dataAddress, 1)) {
            f.code = kStackOverflow;
        } else {
            f.code = kAccessViolation;
            // Bits of the x86 page-fault error code: 0x10 is an instruction fetch, 0x2 a write. So
            // 0x14 gives 8, 0x6 gives 1 and a plain read, 0x4, gives 0. The fetch is tested first.
            f.avKind = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
            f.avAddress = dataAddress;
        }
        break;
    }
    case SIGBUS:
        f.code = info && info->si_code == BUS_ADRALN ? kMisalignment : kInPageError;
        break;
    case SIGILL:
        f.code = kIllegalInstruction;
        break;
    case SIGFPE:
        switch (info ? info->si_code : 0) {
        case FPE_INTDIV: f.code = kIntDivideByZero; break;
        case FPE_INTOVF: f.code = kIntOverflow; break;
        case FPE_FLTDIV: f.code = kFltDivideByZero; break;
        case FPE_FLTOVF: f.code = kFltOverflow; break;
        case FPE_FLTUND: f.code = kFltUnderflow; break;
        case FPE_FLTRES: f.code = kFltInexact; break;
        default: f.code = kFltInvalid; break;
        }
        break;
    // Of the signals in kFaultSignals, SIGABRT is the one that ends here.
    default:
        f.code = kFailFast;
        break;
    }
    return f;
}

void copyContext(DumpThreadState& dst, pid_t tid, const ucontext_t* uc)
{
    dst.tid = tid;
    if (!uc)
        return;
    std::memcpy(&dst.context, uc, sizeof(ucontext_t));
#if defined(__x86_64__)
    // The context holds just a pointer to the floating-point state in the signal frame, so the
    // state itself is copied as well.
    if (uc->uc_mcontext.fpregs) {
        std::memcpy(dst.fpState, uc->uc_mcontext.fpregs, sizeof dst.fpState);
        dst.hasFpState = true;
    }
#endif
}

// Other threads answer the snapshot signal by leaving their registers in their slot; then they
// wait for the end so their stacks stay as they were.
void snapshotHandler(int, siginfo_t*, void* ucv)
{
    const pid_t tid = currentTid();
    for (std::size_t i = 0; i < g_snapshotCount; ++i) {
        if (g_snapshotTids[i] == tid) {
            // The slot is filled before the ready flag is set; the other way round, the collector
            // could read half-copied registers.
            copyContext(g_threads[i + 1], tid, static_cast<const ucontext_t*>(ucv));
            g_snapshotReady[i].store(1, std::memory_order_release);
            break;
        }
    }
    // Does not return: the thread sleeps until the crashing thread's signal ends the whole
    // process.
    for (;;) {
        struct timespec ts = {1, 0};
        syscall(SYS_nanosleep, &ts, nullptr);
    }
}

// Stops every other thread of the process long enough to read its registers. Returns how many
// threads the dump holds (the crashing one first).
std::size_t collectThreads(pid_t self, const ucontext_t* uc)
{
    // Done first, so the early returns of 1 below already have a valid slot 0.
    copyContext(g_threads[0], self, uc);
    g_snapshotCount = 0;
    if (!g_snapshotSignal)
        return 1;
    const pid_t pid = static_cast<pid_t>(syscall(SYS_getpid));
    const int dirFd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd < 0)
        return 1;
    alignas(8) static char entries[8192];
    for (;;) {
        // The raw call reads the folder into a static buffer, whereas opendir would allocate
        // memory.
        const long n = syscall(SYS_getdents64, dirFd, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long off = 0; off < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(entries + off);
            off += e->d_reclen;
            // The entries "." and ".." give tid 0 and are skipped. The list stops at 255 others,
            // since slot 0 is taken.
            pid_t tid = 0;
            for (const char* c = e->d_name; *c >= '0' && *c <= '9'; ++c)
                tid = tid * 10 + (*c - '0');
            if (tid <= 0 || tid == self || g_snapshotCount + 1 >= kMaxThreads)
                continue;
            g_snapshotTids[g_snapshotCount] = tid;
            g_snapshotReady[g_snapshotCount].store(0, std::memory_order_relaxed);
            ++g_snapshotCount;
        }
    }
    syscall(SYS_close, dirFd);

    // The signals go out after the list is complete, because each receiver searches it for its own
    // tid.
    for (std::size_t i = 0; i < g_snapshotCount; ++i)
        syscall(SYS_tgkill, pid, g_snapshotTids[i], g_snapshotSignal);

    long waited = 0;
    const long step = 5L * 1000 * 1000;
    for (;;) {
        bool all = true;
        for (std::size_t i = 0; i < g_snapshotCount && all; ++i)
            all = g_snapshotReady[i].load(std::memory_order_acquire) != 0;
        // A thread may have ended or may block the signal, so the wait is limited to 500 ms in
        // naps of 5 ms.
        if (all || waited >= kSnapshotWaitNs)
            break;
        struct timespec ts = {0, step};
        syscall(SYS_nanosleep, &ts, nullptr);
        waited += step;
    }
    // Keep only the threads that answered, packed behind the crashing one.
    std::size_t count = 1;
    // With three other threads of which the second is silent, slot 1 stays, slot 3 moves to slot 2
    // and the result is 3. Entries move to lower slots only, so none is overwritten before it has
    // been read.
    for (std::size_t i = 0; i < g_snapshotCount; ++i) {
        if (g_snapshotReady[i].load(std::memory_order_acquire)) {
            if (count != i + 1)
                g_threads[count] = g_threads[i + 1];
            ++count;
        }
    }
    return count;
}

void appendPath(SignalSafeText& t, const char* dir, unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi,
                unsigned s, unsigned long pid)
{
    t.append(dir);
    t.append("/crash_");
    t.appendDecPadded(y, 4);
    t.appendDecPadded(mo, 2);
    t.appendDecPadded(d, 2);
    t.append("_");
    t.appendDecPadded(h, 2);
    t.appendDecPadded(mi, 2);
    t.appendDecPadded(s, 2);
    t.append("_pid");
    t.appendDec(pid);
    t.append(".dmp");
}

void crashHandler(int sig, siginfo_t* info, void* ucv)
{
    int expected = 0;
    // Threads that fault later stop here. Their signal mask leaves the snapshot signal open, so
    // they can still hand over their registers.
    if (!g_crashLatch.compare_exchange_strong(expected, 1)) {
        // Another thread is already reporting; this one waits for the end.
        for (;;) {
            struct timespec ts = {1, 0};
            syscall(SYS_nanosleep, &ts, nullptr);
        }
    }
    const auto* uc = static_cast<const ucontext_t*>(ucv);
    const pid_t tid = currentTid();
    const unsigned long pid = static_cast<unsigned long>(syscall(SYS_getpid));

    // Read first, because classify needs the map to tell a stack overflow from other bad accesses.
    const std::size_t mapsLength = readWhole("/proc/self/maps", g_maps, sizeof g_maps);
    MemoryMap map;
    map.parse(g_maps, mapsLength, g_regions, kMaxRegions);
    const FaultFacts fault = classify(sig, info, uc, map);

    // Dump and report paths.
    struct timespec now = {};
    syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
    unsigned y, mo, d, h, mi, s;
    civilTime(now.tv_sec, y, mo, d, h, mi, s);
    SignalSafeText dumpPath(g_dumpPath, sizeof g_dumpPath);
    appendPath(dumpPath, g_dumpDir[0] ? g_dumpDir : ".", y, mo, d, h, mi, s, pid);
    // A path too long for the buffer is built again in the current folder, so a long folder name
    // does not cost the dump.
    if (dumpPath.overflowed()) {
        dumpPath.clear();
        appendPath(dumpPath, ".", y, mo, d, h, mi, s, pid);
    }
    SignalSafeText reportPath(g_reportPath, sizeof g_reportPath);
    // Cuts the four characters ".dmp", so report and dump share one name.
    reportPath.append(g_dumpPath, dumpPath.size() - 4);
    reportPath.append(".txt");

    // The minidump, written on this thread's alternate stack.
    int dumpOk = 0;
    std::uint32_t dumpError = 0;
    const int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // Without a file the other threads are not stopped; the report and the JSON line still go out
    // and carry the error.
    if (fd < 0) {
        dumpError = systemErrorCode(errno);
    } else {
        const std::size_t threads = collectThreads(tid, uc);
        DumpException ex;
        ex.tid = tid;
        ex.signal = sig;
        ex.signalCode = info ? info->si_code : 0;
        ex.faultAddress = info ? reinterpret_cast<std::uint64_t>(info->si_addr) : 0;
        // Holds pointers to locals and static buffers, so it is good for the one writeMinidump
        // call below.
        MinidumpInput in;
        in.exception = &ex;
        in.threads = g_threads;
        in.threadCount = threads;
        in.map = &map;
        in.mapsText = g_maps;
        in.mapsLength = mapsLength;
        in.statusText = g_status;
        in.statusLength = readWhole("/proc/self/status", g_status, sizeof g_status);
        in.auxv = g_auxv;
        in.auxvLength = readWhole("/proc/self/auxv", g_auxv, sizeof g_auxv);
        in.timeStamp = static_cast<std::uint32_t>(now.tv_sec);
        in.cpuCount = g_cpuCount;
        const int err = writeMinidump(fd, in);
        dumpOk = err == 0 ? 1 : 0;
        dumpError = systemErrorCode(err);
        syscall(SYS_close, fd);
    }

    // The module that holds the faulting instruction.
    const MappedRegion* module = nullptr;
    // With fault address 0 there is no lookup: module stays null, its name becomes "?", and base
    // and offset are 0.
    const std::uint64_t base = fault.address ? map.moduleBase(fault.address, &module) : 0;
    SignalSafeText modulePath(g_modulePath, sizeof g_modulePath);
    if (module)
        modulePath.append(module->path, module->pathLength);
    else
        modulePath.append("?");
    // Unlike the address, the offset does not depend on where the module was loaded: address
    // 0x7f0000001234 with base 0x7f0000000000 gives 0x1234.
    const std::uint64_t offset = module ? fault.address - base : 0;

    // The key=value report; nothing when it would not fit in 1023 bytes.
    SignalSafeText report(g_report, sizeof g_report);
    report.append("exception_code=0x");
    report.appendHex(fault.code, 8);
    report.append("\r\naddress=0x");
    report.appendHex(fault.address, 16);
    report.append("\r\nmodule=");
    report.append(g_modulePath);
    report.append("\r\nmodule_base=0x");
    report.appendHex(base, 16);
    report.append("\r\noffset=0x");
    report.appendHex(offset);
    report.append("\r\nthread=");
    report.appendDec(static_cast<std::uint64_t>(tid));
    report.append("\r\nav_kind=");
    report.appendDec(fault.avKind);
    report.append("\r\nav_address=0x");
    report.appendHex(fault.avAddress);
    report.append("\r\ndump_ok=");
    report.appendDec(static_cast<std::uint64_t>(dumpOk));
    report.append("\r\ndump_error=");
    report.appendDec(dumpError);
    report.append("\r\n");
    const int reportFd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (reportFd >= 0) {
        // A report that did not fit leaves an empty file, not a cut one, so a reader does not take
        // half a report for a whole one.
        if (!report.overflowed() && report.size())
            syscall(SYS_write, reportFd, g_report, report.size());
        syscall(SYS_close, reportFd);
    }

    // The two lines, as JSON the studio can parse whatever the paths hold.
    SignalSafeText line(g_line, sizeof g_line);
    line.append("{\"event\":\"crash_info\",\"exception_code\":\"0x");
    line.appendHex(fault.code, 8);
    line.append("\",\"address\":\"0x");
    line.appendHex(fault.address, 16);
    line.append("\",\"module\":\"");
    line.appendJsonEscaped(g_modulePath);
    line.append("\",\"offset\":\"0x");
    line.appendHex(offset);
    line.append("\",\"thread\":");
    line.appendDec(static_cast<std::uint64_t>(tid));
    line.append(",\"av_kind\":");
    line.appendDec(fault.avKind);
    line.append(",\"av_address\":\"0x");
    line.appendHex(fault.avAddress);
    line.append("\",\"dump_ok\":");
    line.appendDec(static_cast<std::uint64_t>(dumpOk));
    line.append(",\"dump_error\":");
    line.appendDec(dumpError);
    line.append("}\n");
    writeOut(line.data(), line.size());
    // The second line appears just when the dump was written without error, so its path can be
    // taken as a finished file.
    if (dumpOk) {
        line.clear();
        line.append("{\"event\":\"crash_dump\",\"path\":\"");
        line.appendJsonEscaped(g_dumpPath);
        line.append("\",\"exception_code\":\"0x");
        line.appendHex(fault.code, 8);
        line.append("\"}\n");
        writeOut(line.data(), line.size());
    }

    // Let the signal end the process the way it would have without us.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // The signal is blocked while its handler runs, so this one stays pending until the handler
    // returns. By then the default action is back in place, and the exit status shows the original
    // signal.
    syscall(SYS_tgkill, static_cast<pid_t>(pid), tid, sig);
}

// Keeps 4 KiB of stack a level and uses it after the call, so the recursion cannot become a loop.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int crashTestRecurse(int depth);
// Called through a pointer the optimiser cannot see through, so every level keeps a frame of
// its own and the function stays visible in a backtrace on every build type.
int (*volatile g_recurseNext)(int) = crashTestRecurse;

__attribute__((noinline)) int crashTestRecurse(int depth)
{
    volatile char buffer[4096];
    buffer[0] = static_cast<char>(depth);
    return g_recurseNext(depth + 1) + buffer[0];
}
#pragma GCC diagnostic pop

} // namespace

// An alternate stack belongs to one thread, so each thread that should be able to report its own
// stack overflow has to call this. A non-null result goes to releaseThreadSignalStack later; null
// means that the thread had a stack already or that none could be set up.
void* installThreadSignalStack()
{
    stack_t current = {};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return nullptr; // the thread has one already
    void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return nullptr;
    stack_t ss = {};
    ss.ss_sp = stack;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(stack, kAltStackSize);
        return nullptr;
    }
    return stack;
}

void releaseThreadSignalStack(void* stack)
{
    if (!stack)
        return;
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    // Switched off before the memory is unmapped, or a signal in between would run on a stack that
    // is gone. sigaltstack acts on the calling thread, so this has to run on the thread that
    // installed the stack.
    sigaltstack(&off, nullptr);
    munmap(stack, kAltStackSize);
}

void installCrashHandler()
{
    std::tm local = {};
    const std::time_t now = std::time(nullptr);
    // The offset is fixed at this moment; a later change to or from summer time does not reach the
    // dump names.
    if (localtime_r(&now, &local))
        g_utcOffsetSeconds = local.tm_gmtoff;
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    g_cpuCount = cpus > 0 ? static_cast<std::uint32_t>(cpus) : 1;

    // After a stack overflow the normal stack has no room for the handler. This covers the calling
    // thread, and the check lets a repeated call keep the stack it already has.
    if (!g_altStack)
        g_altStack = installThreadSignalStack();

    struct sigaction sa = {};
    sa.sa_sigaction = crashHandler;
    // SA_SIGINFO delivers the fault address and the registers; SA_ONSTACK moves the handler to the
    // alternate stack where the thread has one.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // Blocks all fault signals while the handler runs. If the handler itself faults, the kernel
    // ends the process instead of entering it again.
    for (int sig : kFaultSignals)
        sigaddset(&sa.sa_mask, sig);
    for (int sig : kFaultSignals)
        sigaction(sig, &sa, nullptr);

    // SIGRTMIN is a value fetched at run time, because the C library keeps some real-time signals
    // for itself, so the number is worked out here and not as a constant.
    g_snapshotSignal = SIGRTMIN + 4;
    struct sigaction snap = {};
    snap.sa_sigaction = snapshotHandler;
    snap.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&snap.sa_mask);
    sigaction(g_snapshotSignal, &snap, nullptr);
}

void setCrashDumpDir(const std::string& folder)
{
    // The + 1 is for the NUL. A folder that is too long is dropped, not cut, since a cut path
    // would name another folder; an empty folder makes crashHandler use the current one.
    if (folder.size() + 1 > kDirCapacity) {
        g_dumpDir[0] = '\0';
        return;
    }
    std::memcpy(g_dumpDir, folder.data(), folder.size());
    // The trimming that follows stops at one character, so "/" stays as it is.
    g_dumpDir[folder.size()] = '\0';
    // Drop trailing separators so the dump path has one "/" before the name.
    for (std::size_t n = folder.size(); n > 1 && (g_dumpDir[n - 1] == '/' || g_dumpDir[n - 1] == '\\'); --n)
        g_dumpDir[n - 1] = '\0';
}

__attribute__((no_sanitize("undefined"))) int crashTestCommand(const std::vector<std::string>& args)
{
    // The first argument is the dump folder. A second one, "stack", asks for a stack overflow;
    // otherwise the null store below raises an access violation.
    if (!args.empty())
        setCrashDumpDir(args[0]);
    if (args.size() >= 2 && args[1] == "stack")
        crashTestRecurse(0);
    // Both the pointer and its target are volatile, so the compiler has to load the pointer and
    // carry out the store.
    volatile int* volatile zero = nullptr;
    *zero = 42;
    return 0;
}

} // namespace engine
