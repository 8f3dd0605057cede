#pragma once
// What a project session needs from beyond core, handed to it by the session manager: the
// writer of the engine's control-point file (the control-point editor's side), the builder of
// the quality report, and the CRS database. The studio and run_chain make this object in one
// place (studio/app/session_services.h); tests give their own. An empty writer means "the run
// uses no control points", an empty builder "no report", a null database "nothing known".

#include <QString>

#include <functional>

class CrsDatabase;
class GcpSet;
class ProjectRecord;

// What writing "control_point.json" for a run came to.
struct ControlPointFileResult {
    enum Outcome {
        NoPoints,     // the project has no control points: the run uses none
        NoImageMap,   // the "at" stage task file gave no image keys: the run uses none
        Written,      // the file was written whole
        WriteFailed,  // the file could not be written
    };
    Outcome outcome = NoPoints;
    int epsg = 0;        // CRS of the written coordinates (Written)
    int pointCount = 0;  // points of the project (Written)
};

// Writes the engine's control-point file at `path` from the session's points, after a good pack
// step of `project` (its "at" stage task file then exists in the working directory).
using ControlPointWriter = std::function<ControlPointFileResult(const GcpSet& points, const ProjectRecord& project,
                                                                const CrsDatabase* crs, const QString& path)>;
// Builds the triangulation quality report of a working directory; returns the page's path, or an
// empty string when none was made. Runs on a thread of the global thread pool.
using ReportBuilder = std::function<QString(const QString& workingDir)>;

struct SessionServices {
    ControlPointWriter writeControlPoints;
    ReportBuilder buildReport;
    const CrsDatabase* crs = nullptr;  // GUI thread only, like the sessions
};
