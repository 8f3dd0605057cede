// Keeping the machine awake during a run: the engine takes a logind "sleep:idle" inhibitor
// lock over the system bus while the library runs, and a run goes on without one when there
// is no bus or no logind. The bus here is a private dbus-daemon with a stand-in logind
// served from this test.
#include "engine/engine_process.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

#ifdef TESSALY_HAVE_SD_BUS
#include <systemd/sd-bus.h>
#endif

namespace {

using engine_testing::EngineOptions;
using engine_testing::runEngine;
using nlohmann::json;

// A task the stand-in runs without photographs: it fails after its paced steps, which is all
// the lock needs.
QString writeTask(const QTemporaryDir& dir)
{
    const QString path = dir.path() + "/task.json";
    testing_support::writeFile(
        path, QByteArray::fromStdString(json{{"function", "at"}, {"task", "at"}, {"working_dir", dir.path().toStdString()}}.dump()));
    return path;
}

class PrivateBus {
public:
    explicit PrivateBus(const QString& socketPath)
    {
        address_ = "unix:path=" + socketPath;
        daemon_.setProcessChannelMode(QProcess::SeparateChannels);
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address", "--address=" + address_});
        ready_ = daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000);
    }
    ~PrivateBus()
    {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    QString address() const { return address_; }

private:
    QProcess daemon_;
    QString address_;
    bool ready_ = false;
};

#ifdef TESSALY_HAVE_SD_BUS

// Serves org.freedesktop.login1.Manager.Inhibit on the private bus. Each call is recorded and
// answered with the write end of a pipe; the read end shows when the caller lets go of it.
class FakeLogind {
public:
    struct Call {
        std::string what, who, why, mode;
        int readEnd = -1;
    };

    explicit FakeLogind(const QString& address)
    {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.toUtf8().constData()) < 0
            || sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            return;
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", vtable,
                                     this)
                < 0
            || sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
            return;
        ok_ = true;
        loop_ = std::thread([this] {
            while (!quit_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    ~FakeLogind()
    {
        quit_ = true;
        if (loop_.joinable())
            loop_.join();
        for (const Call& c : calls_)
            ::close(c.readEnd);
        sd_bus_flush_close_unref(bus_);
    }
    bool ok() const { return ok_; }
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    static int onInhibit(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<FakeLogind*>(userdata);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0)
            return -EINVAL;
        int fds[2];
        if (::pipe(fds) != 0)
            return -errno;
        const int r = sd_bus_reply_method_return(m, "h", fds[1]);
        ::close(fds[1]); // the message holds its own copy
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->calls_.push_back({what, who, why, mode, fds[0]});
        return r;
    }

    sd_bus* bus_ = nullptr;
    bool ok_ = false;
    std::atomic<bool> quit_{false};
    std::thread loop_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// True when every write end of the pipe has been closed.
bool released(int readEnd)
{
    pollfd p{readEnd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

TEST(KeepAwake, HoldsASleepIdleInhibitorWhileTheLibraryRuns)
{
    QTemporaryDir dir;
    PrivateBus bus(dir.path() + "/system_bus");
    ASSERT_TRUE(bus.ready());
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ok());

    EngineOptions o = engine_testing::keepInputOpen({"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address(), "CORVA_RUN_MS=600"});
    bool heldDuringRun = false;
    bool seenProgress = false;
    o.onOutput = [&](QProcess&, const QByteArray& out) {
        if (!seenProgress && out.contains("\"event\":\"progress\"")) {
            seenProgress = true;
            const auto calls = logind.calls();
            heldDuringRun = calls.size() == 1 && !released(calls[0].readEnd);
        }
    };
    const auto r = runEngine({"run", writeTask(dir)}, o);
    ASSERT_FALSE(r.events.empty()) << r.err.toStdString();
    EXPECT_EQ(r.events.back().at("event"), "finish");
    EXPECT_TRUE(seenProgress);
    EXPECT_TRUE(heldDuringRun);

    const auto calls = logind.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "sleep:idle");
    EXPECT_EQ(calls[0].mode, "block");
    EXPECT_FALSE(calls[0].who.empty());
    EXPECT_FALSE(calls[0].why.empty());
    EXPECT_TRUE(released(calls[0].readEnd));
}

TEST(KeepAwake, OnlyTheRunCommandAsksForIt)
{
    QTemporaryDir dir;
    PrivateBus bus(dir.path() + "/system_bus");
    ASSERT_TRUE(bus.ready());
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ok());
    const auto r = runEngine({"system-info"}, engine_testing::withEnv({"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(logind.calls().empty());
}

#endif // TESSALY_HAVE_SD_BUS

TEST(KeepAwake, RunGoesOnWithoutLogindOrWithoutABus)
{
    QTemporaryDir dir;
    PrivateBus bus(dir.path() + "/system_bus");
    ASSERT_TRUE(bus.ready());
    for (const QString& address : {bus.address(), "unix:path=" + dir.path() + "/no_such_bus"}) {
        const auto r = runEngine({"run", writeTask(dir)}, engine_testing::withEnv({"DBUS_SYSTEM_BUS_ADDRESS=" + address}));
        ASSERT_FALSE(r.events.empty()) << r.err.toStdString();
        EXPECT_EQ(r.events.front().at("event"), "start");
        EXPECT_EQ(r.events.back().at("event"), "finish");
        EXPECT_FALSE(r.crashed);
    }
}

} // namespace
