#pragma once
// Runs the real vorn-engine as a child process and splits what it printed into lines and
// event objects. Header-only helper for the engine's test programs.

#include "support/test_paths.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace engine_testing {

struct EngineResult {
    bool started = false;
    bool crashed = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    std::vector<std::string> lines;     // standard output split at LF, without the LF
    std::vector<nlohmann::json> events; // every line that parses as a JSON object
    bool endsWithLineFeed = false;

    std::vector<nlohmann::json> eventsNamed(const std::string& name) const
    {
        std::vector<nlohmann::json> found;
        for (const auto& e : events)
            if (e.value("event", "") == name)
                found.push_back(e);
        return found;
    }
    std::vector<std::string> eventNames() const
    {
        std::vector<std::string> names;
        for (const auto& e : events)
            names.push_back(e.value("event", ""));
        return names;
    }
};

// The exit status a result code leaves as the operating system keeps it: 0 only for 11000, else
// the low 8 bits of the code, and 255 where those bits are 0 (so no failure reads as success).
inline int osStatus(int code)
{
    if (code == 11000)
        return 0;
    return (code & 0xFF) == 0 ? 255 : code & 0xFF;
}

inline void splitOutput(EngineResult& r)
{
    r.endsWithLineFeed = r.out.endsWith('\n');
    std::string text = r.out.toStdString();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        if (lf == std::string::npos)
            lf = text.size();
        r.lines.push_back(text.substr(pos, lf - pos));
        pos = lf + 1;
    }
    for (const auto& line : r.lines) {
        if (line.empty() || line[0] != '{')
            continue;
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object())
            r.events.push_back(std::move(j));
    }
}

struct EngineOptions {
    QStringList env;                 // "NAME=value" added to the environment
    QByteArray input;                // written to standard input at start
    bool closeInput = true;          // close standard input after `input`
    // Called with the process each time output arrives; may write to its input.
    std::function<void(QProcess&, const QByteArray& outSoFar)> onOutput;
    int timeoutMs = 60000;
};

// Options with these variables set, standard input closed at once.
inline EngineOptions withEnv(QStringList env)
{
    EngineOptions o;
    o.env = std::move(env);
    return o;
}

// Options that keep standard input open (and silent) for the whole run.
inline EngineOptions keepInputOpen(QStringList env = {})
{
    EngineOptions o = withEnv(std::move(env));
    o.closeInput = false;
    return o;
}

inline EngineResult runEngine(const QStringList& args, const EngineOptions& options = {})
{
    EngineResult r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The hooks of the stand-in are set per test only.
    for (const char* hook : {"CORVA_FAIL_STAGE", "CORVA_PACK_FAIL", "CORVA_RUN_MS", "CORVA_CRASH_STAGE",
                             "CORVA_BAD_SIZE", "CORVA_TEXT_NO_NUL", "CORVA_TEXT_NOT_JSON"})
        env.remove(QString::fromLatin1(hook));
    for (const QString& kv : options.env) {
        const qsizetype eq = kv.indexOf('=');
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(env);
    p.start(testing_support::enginePath(), args);
    r.started = p.waitForStarted(10000);
    if (!r.started)
        return r;
    if (!options.input.isEmpty())
        p.write(options.input);
    if (options.closeInput)
        p.closeWriteChannel();
    QElapsedTimer timer;
    timer.start();
    while (p.state() != QProcess::NotRunning && timer.elapsed() < options.timeoutMs) {
        p.waitForReadyRead(50);
        const QByteArray chunk = p.readAllStandardOutput();
        if (!chunk.isEmpty()) {
            r.out += chunk;
            if (options.onOutput)
                options.onOutput(p, r.out);
        }
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.out += p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    splitOutput(r);
    return r;
}

} // namespace engine_testing
