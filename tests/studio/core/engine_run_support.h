#pragma once
// Helpers of the engine-client tests: where the engine is, a project folder with photographs,
// fault hooks of the stand-in set for one test, fake engines written as shell scripts, and
// waiting on the event loop. Header-only.

#include "support/test_paths.h"

#include "core/project_record.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

namespace engine_client_testing {

inline void setEnginePath(const QString& path)
{
    QSettings settings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
    settings.setValue(QStringLiteral("engine/path"), path);
    settings.sync();
}

// Sets environment variables for the engines started during one test.
class EnvGuard {
public:
    EnvGuard(std::initializer_list<std::pair<const char*, QByteArray>> vars)
    {
        for (const auto& [name, value] : vars) {
            names_.push_back(name);
            qputenv(name, value);
        }
    }
    ~EnvGuard()
    {
        for (const char* name : names_)
            qunsetenv(name);
    }

private:
    std::vector<const char*> names_;
};

// An executable shell script; for fake engines and for recording calls of the real one.
inline QString writeScript(const QString& path, const QByteArray& body)
{
    testing_support::writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// A wrapper around the real engine that appends each call's arguments as one line to `log`
// and then becomes the engine (exec), so the process id is the engine's own.
inline QString writeRecordingEngine(const QString& dir, const QString& log)
{
    return writeScript(dir + QStringLiteral("/recording-engine"),
                       QStringLiteral("echo \"$*\" >> '%1'\nexec '%2' \"$@\"\n")
                           .arg(log, testing_support::enginePath())
                           .toUtf8());
}

inline QStringList readLines(const QString& path)
{
    return QString::fromUtf8(testing_support::readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The photographs of the sample flight, generated once for the whole build tree (every test runs
// in a process of its own) and shared read-only. Falls back to a few files named like
// photographs when the generator is not built.
inline QStringList samplePhotos()
{
    static QStringList photos = [] {
        const QString generator = testing_support::binDir() + QStringLiteral("/tessaly-sample-flight");
        // Named after the generator's build, so a rebuilt generator writes a fresh flight.
        const qint64 stamp = QFileInfo(generator).lastModified().toSecsSinceEpoch();
        const QString shared =
            testing_support::binDir() + QStringLiteral("/../test-scratch/sample_flight-%1").arg(stamp);
        if (!QFileInfo::exists(shared) && QFileInfo::exists(generator)) {
            // Written aside and renamed into place, so a concurrent test never sees half a flight.
            QDir().mkpath(QFileInfo(shared).absolutePath());
            QTemporaryDir staging(QFileInfo(shared).absolutePath() + QStringLiteral("/flight-XXXXXX"));
            staging.setAutoRemove(true);
            QProcess p;
            p.start(generator, {staging.path()});
            if (p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
                QDir().rename(staging.path(), shared))
                staging.setAutoRemove(false);
        }
        QStringList found;
        for (const QFileInfo& info :
             QDir(shared).entryInfoList({QStringLiteral("*.jpg"), QStringLiteral("*.JPG")}, QDir::Files, QDir::Name))
            found << info.absoluteFilePath();
        if (found.isEmpty()) {
            static QTemporaryDir dir;
            for (int i = 0; i < 4; ++i) {
                const QString path = dir.path() + QStringLiteral("/TS_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
                testing_support::writeFile(path, QByteArray("\xFF\xD8\xFF\xD9", 4));
                found << path;
            }
        }
        return found;
    }();
    return photos;
}

inline ProjectRecord makeProject(const QString& dir, const QString& taskType = QStringLiteral("at_ortho_mesh"))
{
    ProjectRecord record;
    EXPECT_TRUE(record.initNew(dir, QFileInfo(dir).fileName(), taskType));
    record.addImages(samplePhotos());
    EXPECT_TRUE(record.save());
    return record;
}

inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// The state letter of a process from /proc ("R", "S", "T", ...), empty when it is gone.
inline QString processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 ? QString() : QString::fromLatin1(text.mid(close + 2, 1));
}

// The process group of a process from /proc, -1 when it is gone.
inline qint64 processGroup(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    // After the name: state, parent, process group.
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : text.mid(close + 2).split(' ');
    return fields.size() > 2 ? fields[2].toLongLong() : -1;
}

} // namespace engine_client_testing
