/*
 * Turns a short task description into the full JSON a processing stage works from. packStage
 * checks the task, reads each photograph's metadata, sorts the photographs into camera groups and
 * gives each a position with an accuracy where one is known. From the positions it derives the
 * block's origin, output coordinate system and ground height, and last it adds the file names that
 * link one stage to the next. An export task leaves early, since it needs no photographs. Failures
 * return a result code with empty text.
 */
#include "stage_packer.h"

#include "camera_models.h"
#include "geo_frame.h"
#include "photo_metadata.h"
#include "result_codes.h"
#include "safe_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

namespace corva {
namespace {

using nlohmann::json;

std::string lower(std::string s)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which plain
    // char can give for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string fileNameOf(const std::string& path)
{
    // Both separators are accepted, so Windows paths inside a task or POS store work too.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string stringOr(const json& j, const char* key, const std::string& fallback = {})
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

int intOr(const json& j, const char* key, int fallback)
{
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number())
        return fallback;
    const double v = it->get<double>();
    // The bound lies below the int limit of 2147483647, so the cast is defined; fractions are cut
    // off, 3.9 to 3.
    return std::isfinite(v) && std::fabs(v) < 2e9 ? static_cast<int>(v) : fallback;
}

double numberOr(const json& j, const char* key, double fallback)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_number() && std::isfinite(it->get<double>()) ? it->get<double>() : fallback;
}

// Without a sigma of its own, an entry takes the store's common one.
struct PosEntry {
    Geodetic position;
    std::optional<std::array<double, 3>> sigma;
};

// While loaded is false, packStage ignores the entries; a note, if set, travels to the output as
// pos_note.
struct PosStore {
    bool loaded = false;
    std::array<double, 3> sigma {2, 2, 10};
    std::map<std::string, PosEntry> byFileName; // lower-case file name
    std::string note;
};

// Reads positions keyed by file name and converts them to latitude and longitude once, here, so
// later code needs no knowledge of the store's coordinate system.
PosStore readPosStore(const std::string& path)
{
    PosStore store;
    std::string text;
    if (path.empty() || !readFileWhole(path, text, 64u << 20)) {
        store.note = "POS store not readable: " + path;
        return store;
    }
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object()) {
        store.note = "POS store is not a JSON object: " + path;
        return store;
    }
    const CrsInfo crs = crsForEpsg(intOr(j, "epsg", 0));
    if (!crs.known) {
        store.note = "POS store coordinate system not supported: EPSG " + std::to_string(intOr(j, "epsg", 0));
        return store;
    }
    // Taken only when all three values are numbers; otherwise the default of 2, 2, 10 stays.
    if (const auto s = j.find("sigma"); s != j.end() && s->is_array() && s->size() == 3 && (*s)[0].is_number()
                                          && (*s)[1].is_number() && (*s)[2].is_number())
        store.sigma = {(*s)[0].get<double>(), (*s)[1].get<double>(), (*s)[2].get<double>()};
    const auto entries = j.find("entries");
    if (entries == j.end() || !entries->is_array())
        return store;
    store.loaded = true;
    for (const json& e : *entries) {
        if (!e.is_object())
            continue;
        const std::string image = stringOr(e, "image");
        const auto x = e.find("x"), y = e.find("y"), z = e.find("z");
        // An entry needs an image name, x and y; a missing height becomes 0 below.
        if (image.empty() || x == e.end() || y == e.end() || !x->is_number() || !y->is_number())
            continue;
        PosEntry pe;
        crsToGeodetic(crs, x->get<double>(), y->get<double>(), pe.position.lat, pe.position.lon);
        pe.position.h = z != e.end() && z->is_number() ? z->get<double>() : 0;
        // Drops positions whose conversion failed or gave an impossible latitude, so they cannot
        // spoil the mean origin.
        if (!std::isfinite(pe.position.lat) || !std::isfinite(pe.position.lon) || std::fabs(pe.position.lat) > 90)
            continue;
        // All three keys must be there for an entry to have its own accuracy; one that is not a
        // number takes the store's value for that axis.
        if (e.contains("sx") && e.contains("sy") && e.contains("sz"))
            pe.sigma = std::array<double, 3> {numberOr(e, "sx", store.sigma[0]), numberOr(e, "sy", store.sigma[1]),
                                              numberOr(e, "sz", store.sigma[2])};
        // Folder and letter case are dropped so that entries match photographs moved elsewhere.
        // Two entries with the same file name share one key, and the later wins.
        store.byFileName[lower(fileNameOf(image))] = pe;
    }
    return store;
}

// Prior accuracies by RTK solution state, for photographs that state it without numbers.
std::optional<std::array<double, 3>> sigmaForRtkFlag(int flag)
{
    switch (flag) {
    case 50: return std::array<double, 3> {0.03, 0.03, 0.06};
    case 34: return std::array<double, 3> {0.3, 0.3, 0.6};
    case 16: return std::array<double, 3> {1.5, 1.5, 3.0};
    // Any other state gives no value, and the caller goes on to its default accuracy.
    default: return std::nullopt;
    }
}

// One camera at one image size. The metadata, focal estimate and folder come from the first
// photograph seen and stand for the whole group.
struct CameraGroup {
    int id = 0;
    std::string key;
    PhotoMetadata first;
    FocalEstimate focal;
    std::string folder;
};

// Sorts its own copy; an even count gives the upper middle value, so 10, 20, 30, 40 gives 30.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Null means the stage gets no output_path, as with r3d.
const char* outputFileOfStage(const std::string& stage)
{
    if (stage == "at")
        return "kvat01.bin";
    if (stage == "opt_at")
        return "kvat02.bin";
    return nullptr;
}

} // namespace

// Works in a fixed order: check the task, load the POS store, go through the photographs, describe
// the cameras, then derive the coordinate system from the collected positions.
PackOutcome packStage(const std::string& specJson)
{
    const json spec = json::parse(specJson, nullptr, false);
    if (!spec.is_object())
        return {kTaskNotJson, {}};
    // The fallback is not among the accepted stages, so a spec without a task ends in
    // kUnknownTask.
    const std::string stage = stringOr(spec, "task", "all");
    const bool isExport = stage == "export_at_xml";
    if (stage != "at" && stage != "opt_at" && stage != "r3d" && !isExport)
        return {kUnknownTask, {}};
    const std::string workingDir = stringOr(spec, "working_dir");
    const auto imagesIt = spec.find("images");
    // Only a wrong type is refused here. A missing list is fine for an export; for the other
    // stages it ends in kNoUsablePhoto further down.
    if (imagesIt != spec.end() && !imagesIt->is_array())
        return {kInvalidArgument, {}};

    json out = spec; // every key of the spec travels on to the stage
    out["function"] = stage;
    out["task"] = stage;
    out["api_version"] = 1;

    // Only absent keys are filled in, so paths given in the spec are kept.
    if (isExport) {
        if (!out.contains("at_path"))
            out["at_path"] = workingDir + "/kvat02.bin";
        if (!out.contains("xml_output_path"))
            out["xml_output_path"] = workingDir + "/opatat.xml";
        if (!out.contains("export_tie_points"))
            out["export_tie_points"] = true;
        // Paths and camera texts may hold bytes that are not valid UTF-8; the replace handler
        // substitutes them where the default one would throw.
        return {kOk, out.dump(-1, ' ', false, json::error_handler_t::replace)};
    }

    PosStore pos;
    const std::string posFile = stringOr(spec, "pos_file");
    // A store that was named but could not be read does not stop the task: the photographs fall
    // back to their own GPS.
    if (!posFile.empty())
        pos = readPosStore(posFile);

    std::vector<CameraGroup> groups;
    json images = json::array();
    json unreadable = json::array();
    std::vector<Geodetic> positions;
    std::vector<double> groundHeights;
    int imageId = 0;
    if (imagesIt != spec.end()) {
        for (const json& item : *imagesIt) {
            if (!item.is_string())
                continue;
            const std::string path = item.get<std::string>();
            const PhotoMetadata md = readPhotoMetadata(path);
            // Listed for the caller and skipped before an id is given out, so the ids of the
            // readable photographs have no gaps.
            if (!md.readable) {
                unreadable.push_back(path);
                continue;
            }
            const std::string cameraName = md.make.empty() && md.model.empty() ? std::string("Unknown camera")
                                                                                 : (md.make.empty() ? md.model : md.make + (md.model.empty() ? "" : " " + md.model));
            // The image size is part of the key, so one camera used at 4000x3000 and 4000x2250
            // makes two groups, each with its own focal length and centre. The folder is not part
            // of it.
            const std::string key = cameraName + " " + std::to_string(md.width) + "x" + std::to_string(md.height);
            auto g = std::find_if(groups.begin(), groups.end(), [&](const CameraGroup& c) { return c.key == key; });
            if (g == groups.end()) {
                CameraGroup c;
                c.id = static_cast<int>(groups.size()) + 1;
                c.key = key;
                c.first = md;
                c.focal = estimateFocal(md);
                c.folder = folderOf(path);
                groups.push_back(c);
                // Taken again after push_back, because growing the vector can invalidate
                // iterators.
                g = groups.end() - 1;
            }

            json meta;
            meta["camera_id"] = g->id;
            if (!md.captureTime.empty())
                meta["capture_time"] = md.captureTime;
            std::optional<Geodetic> where;
            std::optional<std::array<double, 3>> sigma;
            int sigmaSource = 0;
            // The POS store comes first; the photograph's own GPS is used only when the store has
            // no entry for it.
            if (pos.loaded) {
                if (auto e = pos.byFileName.find(lower(fileNameOf(path))); e != pos.byFileName.end()) {
                    where = e->second.position;
                    sigma = e->second.sigma ? *e->second.sigma : pos.sigma;
                    sigmaSource = 5;
                }
            }
            if (!where && md.hasGps) {
                Geodetic g0 {md.lat, md.lon, 0};
                // Height falls back from GPS altitude to relative altitude and then to 100.
                g0.h = md.gpsAltitude ? *md.gpsAltitude : (md.relativeAltitude ? *md.relativeAltitude : 100.0);
                where = g0;
                // Accuracy sources are tried from the most to the least specific: measured
                // deviations, the vendor's figures, the RTK state, then a fixed default. The order
                // of the values is east, north, up.
                if (md.rtkStdLon && md.rtkStdLat && md.rtkStdHgt) {
                    sigma = std::array<double, 3> {*md.rtkStdLon, *md.rtkStdLat, *md.rtkStdHgt};
                    sigmaSource = 1;
                } else if (md.vendorXyAccuracy) {
                    sigma = std::array<double, 3> {*md.vendorXyAccuracy, *md.vendorXyAccuracy,
                                                   md.vendorZAccuracy ? *md.vendorZAccuracy : 2 * *md.vendorXyAccuracy};
                    // A vendor accuracy without a vertical part doubles the horizontal one: 0.05
                    // gives 0.05, 0.05, 0.1.
                    sigmaSource = 2;
                } else if (md.rtkFlag && sigmaForRtkFlag(*md.rtkFlag)) {
                    sigma = sigmaForRtkFlag(*md.rtkFlag);
                    sigmaSource = 3;
                } else {
                    sigma = std::array<double, 3> {2, 2, 10};
                    sigmaSource = 4;
                }
                // Set only for positions from the photograph's GPS, because the flag says nothing
                // about one from the POS store.
                if (md.rtkFlag)
                    meta["rtk_flag"] = *md.rtkFlag;
            }
            if (where) {
                meta["pos"] = {where->lat, where->lon, where->h};
                // Every branch that sets where also sets sigma, which makes the dereference valid;
                // a new position source must keep to that.
                meta["pos_sigma"] = {(*sigma)[0], (*sigma)[1], (*sigma)[2]};
                meta["pos_sigma_source"] = sigmaSource;
                positions.push_back(*where);
                // Absolute height minus height above ground gives the ground: 150 - 100 = 50. POS
                // heights are left out, as they come from another source than the relative
                // altitude.
                if (md.relativeAltitude && sigmaSource != 5)
                    groundHeights.push_back(where->h - *md.relativeAltitude);
                if (md.relativeAltitude)
                    meta["relative_altitude"] = *md.relativeAltitude;
            }
            // A photograph without a position still gets its id and record; it just has no pos
            // keys.
            ++imageId;
            images.push_back({{"id", imageId}, {"path", path}, {"meta_data", meta}});
        }
    }
    if (images.empty())
        return {kNoUsablePhoto, {}};

    json cameras = json::array();
    for (const CameraGroup& g : groups) {
        const PhotoMetadata& md = g.first;
        // Without a calibrated principal point the image middle is used, 2000 for a width of 4000.
        const double cx = md.calibratedCx ? *md.calibratedCx : md.width / 2.0;
        const double cy = md.calibratedCy ? *md.calibratedCy : md.height / 2.0;
        // The order matters, because overrides replace values by index: focal length twice, centre
        // x, centre y, then five values that start at 0.
        std::vector<double> params {g.focal.focalPx, g.focal.focalPx, cx, cy, 0, 0, 0, 0, 0};
        const std::string group = (g.folder.empty() ? std::string() : g.folder + "/") + g.key;
        int lockFlags = 0;
        // An override applies when its group equals this label exactly, including the folder of
        // the group's first photograph.
        if (const auto ov = spec.find("camera_overrides"); ov != spec.end() && ov->is_array()) {
            for (const json& o : *ov) {
                if (!o.is_object() || stringOr(o, "group") != group)
                    continue;
                // A short list changes only the leading values, extra ones are ignored, and an
                // element that is not a number, such as null, keeps the estimate.
                if (const auto p = o.find("parameters"); p != o.end() && p->is_array())
                    for (std::size_t i = 0; i < p->size() && i < params.size(); ++i)
                        if ((*p)[i].is_number())
                            params[i] = (*p)[i].get<double>();
                // Keeps the lowest three bits, so 13 becomes 5. When several overrides match, the
                // last one decides, and one without lock_flags sets 0.
                lockFlags = intOr(o, "lock_flags", 0) & 7;
            }
        }
        json meta = {{"camera_name", md.make.empty() && md.model.empty() ? "Unknown camera" : (md.make.empty() ? md.model : md.make + (md.model.empty() ? "" : " " + md.model))},
                     {"exif_id", md.model},
                     {"width", md.width},
                     {"height", md.height},
                     {"focal_source", g.focal.source},
                     {"lock_flags", lockFlags},
                     {"parameters", params}};
        if (md.focalMm > 0)
            meta["focal_length_mm"] = md.focalMm;
        cameras.push_back({{"id", g.id}, {"group", group}, {"meta_data", meta}});
    }
    out["camera_meta_data"] = cameras;
    out["image_meta_data"] = images;
    if (!unreadable.empty())
        out["unreadable_images"] = unreadable;
    if (!pos.note.empty())
        out["pos_note"] = pos.note;

    const int epsg = intOr(spec, "epsg", 4326);
    json cs;
    cs["epsg"] = epsg;
    // Uses the same codes as the control point file, 3 for projected and 2 for geographic; an
    // unknown system counts as 2.
    cs["type"] = crsForEpsg(epsg).known && !crsForEpsg(epsg).geographic ? 3 : 2;
    // Without any position there is no origin, output system or block entry.
    if (!positions.empty()) {
        double lat = 0, lon = 0;
        for (const Geodetic& p : positions) {
            lat += p.lat;
            lon += p.lon;
        }
        lat /= positions.size();
        lon /= positions.size();
        // Rounded so that the origin reads the same in every file that names it.
        lat = std::round(lat * 1e8) / 1e8;
        lon = std::round(lon * 1e8) / 1e8;
        cs["origin_point"] = {lat, lon};
        // The origin takes part in the choice, so the output system can depend on where the block
        // lies.
        const int outEpsg = outputEpsgFor(epsg, lat, lon);
        char name[96];
        cs["output_epsg"] = outEpsg;
        cs["output_name"] = crsDisplayName(outEpsg, name, sizeof name);
        std::vector<double> flightHeights;
        for (const Geodetic& p : positions)
            flightHeights.push_back(p.h);
        // Without relative altitudes the flight is taken to be 100 above ground, so a median
        // height of 150 gives 50.
        const double ground = groundHeights.empty() ? median(flightHeights) - 100.0 : median(groundHeights);
        out["block"] = {{"ground_height", std::round(ground * 1000) / 1000}, {"positioned_images", positions.size()}};
    }
    out["coordinate_system"] = cs;

    if (const char* file = outputFileOfStage(stage))
        out["output_path"] = workingDir + "/" + file;
    // The stages form a chain: at writes kvat01.bin, opt_at reads it and writes kvat02.bin, and
    // r3d reads that. These names must agree with outputFileOfStage and with the export default
    // above.
    if (stage == "opt_at" || stage == "r3d") {
        out["input_at_path"] = workingDir + (stage == "opt_at" ? "/kvat01.bin" : "/kvat02.bin");
        out["control_point_file"] = workingDir + "/control_point.json";
    }
    return {kOk, out.dump(-1, ' ', false, json::error_handler_t::replace)};
}

} // namespace corva
