/*
 * Parses through a callback that aborts as soon as a too deep object or array opens, before its
 * contents are read.
 */
#include "json_text.h"

#include <stdexcept>

namespace engine {

nlohmann::json parseJson(std::string_view text)
{
    const nlohmann::json::parser_callback_t limitDepth = [](int depth, nlohmann::json::parse_event_t event,
                                                           nlohmann::json&) {
        // The outermost container opens at depth 0, so 512 nested levels pass and the 513th
        // throws.
        if ((event == nlohmann::json::parse_event_t::object_start
             || event == nlohmann::json::parse_event_t::array_start)
            && depth >= kMaxJsonDepth)
            throw std::runtime_error("JSON text nests too deeply");
        return true;
    };
    return nlohmann::json::parse(text.begin(), text.end(), limitDepth);
}

} // namespace engine
