/*
 * Turns each event into text before taking the lock, then tests the closed flag, writes and
 * flushes while holding it, so slow serialization never blocks other threads' output.
 */
#include "event_writer.h"

#include <cstdio>
#include <mutex>

namespace engine {

namespace {

struct EventStream {
    std::mutex mutex;
    bool closed = false;
};

// Never destroyed: threads that outlive main (the standard-input watcher, the library's own)
// may still reach it while the process ends.
EventStream& stream()
{
    static EventStream* s = new EventStream;
    return *s;
}

// The caller must hold s.mutex: were the closed test and the write separate steps, a line could
// still land after the last one.
void writeLocked(EventStream& s, const std::string& line)
{
    if (s.closed)
        return;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace

std::string serializeEvent(const nlohmann::json& event)
{
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emitEvent(const nlohmann::json& event)
{
    const std::string line = serializeEvent(event) + '\n';
    EventStream& s = stream();
    std::lock_guard<std::mutex> lock(s.mutex);
    writeLocked(s, line);
}

void emitLastEvent(const nlohmann::json& event)
{
    const std::string line = serializeEvent(event) + '\n';
    EventStream& s = stream();
    std::lock_guard<std::mutex> lock(s.mutex);
    writeLocked(s, line);
    // Set before the lock is released, so a thread already waiting in emitEvent finds it and drops
    // its line.
    s.closed = true;
}

void closeEvents()
{
    EventStream& s = stream();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::fflush(stdout);
    s.closed = true;
}

} // namespace engine
