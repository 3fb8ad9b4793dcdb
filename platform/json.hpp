#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace lumo::platform {

// JSON text that never throws: outside text that is not valid UTF-8 (a file name, a disc title)
// shows replacement characters instead of failing the whole answer.
inline std::string json_text(const nlohmann::ordered_json& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
inline std::string json_text(const nlohmann::json& j, int indent = -1) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lumo::platform
