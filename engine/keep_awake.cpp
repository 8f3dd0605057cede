#include "keep_awake.h"

#include <unistd.h>

#ifdef TESSALY_HAVE_SD_BUS
#include <fcntl.h>
#include <systemd/sd-bus.h>
#endif

namespace engine {

namespace {

#ifdef TESSALY_HAVE_SD_BUS
// A bus that exists but has no logind must not hold the stage up for the default 25 s.
constexpr unsigned long long kInhibitTimeoutUsec = 2'000'000;

int takeInhibitor()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return -1;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    if (sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "Inhibit")
            >= 0
        && sd_bus_message_append(call, "ssss", "sleep:idle", "vorn-engine", "processing a stage", "block") >= 0
        && sd_bus_call(bus, call, kInhibitTimeoutUsec, nullptr, &reply) >= 0) {
        int lockFd = -1;
        // The descriptor belongs to the reply; keep a duplicate of our own.
        if (sd_bus_message_read(reply, "h", &lockFd) >= 0 && lockFd >= 0)
            fd = fcntl(lockFd, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return fd;
}
#else
int takeInhibitor()
{
    return -1;
}
#endif

} // namespace

KeepAwake::KeepAwake()
    : fd_(takeInhibitor())
{
}

KeepAwake::~KeepAwake()
{
    // Closing the last descriptor of the lock releases it.
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace engine
