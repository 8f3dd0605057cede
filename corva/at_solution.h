#pragma once
// A triangulated block as the stand-in makes it up: the camera groups of the stage, every
// positioned photograph posed at its GNSS position looking down, and tie points on the
// synthetic ground seen by at least two photographs, with their image measurements. All
// coordinates are metres in the block's local east-north-up frame.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corva {

struct AtCamera {
    int id = 0;
    int width = 0, height = 0;
    double focalPx = 0, cx = 0, cy = 0;
    double k1 = 0, k2 = 0, k3 = 0, p1 = 0, p2 = 0;
};

struct AtPose {
    int id = 0;            // the photograph's id in the stage file
    std::string imagePath;
    int cameraIndex = 0;   // into AtSolution::cameras
    std::array<double, 3> centre {};
    std::array<double, 9> rotation {1, 0, 0, 0, 1, 0, 0, 0, 1}; // row-major, world to camera
    std::array<double, 3> prior {};   // GNSS position in the local frame
    std::array<double, 3> sigma {2, 2, 10};
    int rtkFlag = -1;
};

struct AtMeasurement {
    int photoIndex = 0; // into AtSolution::photos
    double x = 0, y = 0;
};

struct AtPoint {
    std::array<double, 3> xyz {};
    std::array<std::uint8_t, 3> rgb {};
    std::vector<AtMeasurement> measurements;
};

struct AtSolution {
    double originLat = 0, originLon = 0;
    std::vector<AtCamera> cameras;
    std::vector<AtPose> photos;
    std::vector<AtPoint> points;
};

enum class AtPass { Initial, Refined };

// False when the stage has no camera or no positioned photograph (`error` says which).
bool solveBlock(const nlohmann::json& stage, AtPass pass, bool withControlPoints, AtSolution& out, std::string& error);

// Projects a world point into a photograph (distortion included); false behind the camera.
bool projectToImage(const AtSolution& s, int photoIndex, const std::array<double, 3>& xyz, double& u, double& v);

} // namespace corva
