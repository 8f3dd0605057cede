#pragma once
// The quality file "gcpreport.json" a triangulation leaves in the working folder: GNSS prior
// summary, each photograph's position residual, and the control and check points of
// "control_point.json" with their errors.

#include "at_solution.h"

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace corva {

struct ControlPointMark {
    std::string imageKey;
    double u = 0, v = 0;
};

struct ControlPoint {
    std::string id;
    double coordinate[3] = {0, 0, 0}; // as the file holds it
    int usage = 0;                    // 0 control, 1 check, 2 not used
    double horizontalAccuracy = 0.02, verticalAccuracy = 0.03;
    std::vector<ControlPointMark> marks;
};

struct ControlPointFile {
    bool present = false;
    int type = 2;      // 2 geographic (lon, lat, h), 3 projected (north, east, h)
    int epsg = 4326;
    std::string name;
    std::vector<ControlPoint> points;
};

// A missing file gives present false; a file that does not parse is treated the same way.
ControlPointFile readControlPointFile(const std::string& path);

// Number of control points (usage 0) with at least one mark.
int usableControlPoints(const ControlPointFile& gcp);

std::string qualityReportJson(const AtSolution& s, const ControlPointFile& gcp, const nlohmann::json& stage);

} // namespace corva
