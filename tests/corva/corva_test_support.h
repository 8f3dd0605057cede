#pragma once
// Shared pieces of the stand-in's tests: a sample flight written by the real generator (and
// exiftool), the text protocol's two calls, and a task spec for a working folder.

#include "corva.h"

#include "support/test_paths.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <string>
#include <vector>

namespace corva_test {

// Writes the flight into `folder`; the photographs' paths in flight order, empty on failure.
inline std::vector<std::string> makeSampleFlight(const QString& folder, int cols = 6, int rows = 5, bool rtk = true)
{
    QProcess p;
    QStringList args {folder, "--cols", QString::number(cols), "--rows", QString::number(rows)};
    if (!rtk)
        args << "--no-rtk";
    p.start(testing_support::binDir() + "/tessaly-sample-flight", args);
    if (!p.waitForFinished(240000) || p.exitCode() != 0)
        return {};
    std::vector<std::string> paths;
    for (const QString& name : QDir(folder).entryList({"*.JPG"}, QDir::Files, QDir::Name))
        paths.push_back(QDir(folder).filePath(name).toStdString());
    return paths;
}

inline nlohmann::json specFor(const std::string& workingDir, const std::vector<std::string>& images, const std::string& task)
{
    return {{"api_version", 1},
            {"function", "pack"},
            {"working_dir", workingDir},
            {"project_name", "sample"},
            {"images", images},
            {"resolution_level", 2},
            {"reconstruct_mode", 0},
            {"shutter_mode", 0},
            {"num_features", 20000},
            {"epsg", 4326},
            {"products", {{"osgb", false}, {"obj", true}, {"las", true}, {"geotiff", true}, {"b3dm", true}, {"pnts", true},
                          {"tile_2D", true}, {"xyz", false}}},
            {"ext", {{"match_mode", 0}, {"at_mode", 0}, {"ortho_cm_per_pixel", 0.0}, {"water_flatten", false},
                     {"smart_hole_fill", false}, {"sheet_output", false}}},
            {"task", task}};
}

struct TextAnswer {
    int sizeCode = 0;
    int fillCode = 0;
    int sizeLength = -1;
    std::string bytes; // exactly what the fill call wrote (up to the length it stored)
};

// The two calls the engine makes, with a buffer of exactly the announced size.
template <typename Fn>
TextAnswer fetchText(Fn fn)
{
    TextAnswer a;
    int length = -1;
    a.sizeCode = fn(nullptr, 0, &length);
    a.sizeLength = length;
    if ((a.sizeCode != 11000 && a.sizeCode != 11037) || length <= 0)
        return a;
    std::vector<char> buf(static_cast<std::size_t>(length), '\x7f');
    int filled = -1;
    a.fillCode = fn(buf.data(), static_cast<uint32_t>(buf.size()), &filled);
    if (a.fillCode == 11000 && filled >= 0 && filled <= length)
        a.bytes.assign(buf.data(), static_cast<std::size_t>(filled));
    return a;
}

inline TextAnswer packText(const nlohmann::json& spec)
{
    const std::string s = spec.dump();
    return fetchText([&](char* b, uint32_t c, int* l) { return vorn_pack_task(s.c_str(), b, c, l); });
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~ScopedEnv() { unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
};

} // namespace corva_test
