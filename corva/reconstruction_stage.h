#pragma once
// The "r3d" stage's products: the ones the task asks for, placed over the flight area in the
// output coordinate system.

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace corva {

// 11000 when every asked-for product was written (or none was asked for); stops early with
// 11001 when `stopped` says so.
int runReconstruction(const nlohmann::json& task, const std::function<void(const std::string&)>& message,
                      const std::function<bool()>& stopped, nlohmann::json& summary);

} // namespace corva
