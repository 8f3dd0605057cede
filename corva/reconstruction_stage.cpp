#include "reconstruction_stage.h"

#include "result_codes.h"

#include <nlohmann/json.hpp>

namespace corva {

int runReconstruction(const nlohmann::json& task, const std::function<void(const std::string&)>& message,
                      const std::function<bool()>& stopped, nlohmann::json& summary)
{
    if (stopped())
        return kStopped;
    message("reconstruction products: none written by this build");
    summary["products"] = nlohmann::json::array();
    return kOk;
}

} // namespace corva
