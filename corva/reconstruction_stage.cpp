/*
 * Runs the product writers a task switches on, one after another, over a single ground area
 * derived from the task. The area and the working folder are settled first, since each writer
 * needs both. The first stop or failure ends the run with its code, and the summary then still
 * lists the products finished before it.
 */
#include "reconstruction_stage.h"

#include "flight_area.h"
#include "ground_products.h"
#include "result_codes.h"

#include <nlohmann/json.hpp>

namespace corva {
namespace {

using nlohmann::json;

// Only a JSON true switches a product on; a missing products object, a missing key, 1 or "true"
// all count as not wanted.
bool wanted(const json& task, const char* key)
{
    const auto p = task.find("products");
    if (p == task.end() || !p->is_object())
        return false;
    const auto it = p->find(key);
    return it != p->end() && it->is_boolean() && it->get<bool>();
}

} // namespace

int runReconstruction(const json& task, const std::function<void(const std::string&)>& message,
                      const std::function<bool()>& stopped, json& summary)
{
    // Set before anything can fail, so the caller finds an array on every return.
    summary["products"] = json::array();
    GroundArea area;
    std::string error;
    if (!groundAreaForStage(task, area, error)) {
        message("reconstruction failed: " + error);
        return kNoUsablePhoto;
    }
    const std::string workingDir = task.contains("working_dir") && task["working_dir"].is_string()
                                       ? task["working_dir"].get<std::string>()
                                       : std::string();
    if (workingDir.empty()) {
        message("reconstruction failed: no working_dir");
        return kInvalidArgument;
    }
    using Writer = bool (*)(const GroundArea&, const std::string&, const ProductCallbacks&, std::string*);
    // The key is what the task asks for; the name is what messages and the summary show.
    struct Product {
        const char* key;
        const char* name;
        Writer write;
    };
    // Products are written in this order. The key tile_2D stands in two rows, so asking for it
    // runs both tile writers.
    const Product products[] = {
        {"obj", "obj", writeObjProduct},         {"las", "las", writeLasProduct},
        {"b3dm", "b3dm", writeB3dmTileset},      {"pnts", "pnts", writePntsTileset},
        {"geotiff", "dom", writeOrthophoto},     {"tile_2D", "domtile", writeDomTiles},
        {"tile_2D", "dsmtile", writeDsmTiles},
    };
    // Only a message: the request does not change the result code.
    if (wanted(task, "osgb"))
        message("osgb is not produced by this library; skipped");
    ProductCallbacks callbacks;
    callbacks.stopRequested = stopped;
    for (const Product& p : products) {
        if (!wanted(task, p.key))
            continue;
        if (stopped())
            return kStopped;
        // Cleared so that a failure message cannot carry text from an earlier step.
        error.clear();
        if (!p.write(area, workingDir, callbacks, &error)) {
            // A writer also returns false when it was interrupted, so the stop is asked about
            // before the failure is reported as a write error.
            if (stopped())
                return kStopped;
            message(std::string("cannot write ") + p.name + ": " + error);
            return kWriteFailed;
        }
        message(std::string("written: ") + p.name);
        summary["products"].push_back(p.name);
    }
    // Present only after a complete run.
    summary["output_epsg"] = area.epsg;
    return kOk;
}

} // namespace corva
