#pragma once
// How long one paint took: started where it is made, written into `ms` when it goes out of
// scope, so every return of a paint function is timed alike.

#include <QElapsedTimer>

class PaintClock {
public:
    explicit PaintClock(double& ms) : ms_(ms) { clock_.start(); }
    ~PaintClock() { ms_ = double(clock_.nsecsElapsed()) / 1e6; }
    PaintClock(const PaintClock&) = delete;
    PaintClock& operator=(const PaintClock&) = delete;

private:
    QElapsedTimer clock_;
    double& ms_;
};
