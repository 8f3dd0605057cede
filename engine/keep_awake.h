#pragma once
// Keeps the machine from going to sleep while a stage runs: a logind "sleep:idle" inhibitor
// lock taken over the system bus and held for the object's lifetime (the display may still
// turn off). Without a system bus, or when logind refuses, it does nothing.

namespace engine {

class KeepAwake {
public:
    KeepAwake();
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // True while the inhibitor lock is held.
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace engine
