#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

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

// What a plain scan of JSON text shows without parsing it: how deep arrays and objects nest and how
// many commas separate values (brackets and commas inside strings do not count).
struct JsonOutline {
  std::size_t depth = 0;
  std::size_t commas = 0;
};
JsonOutline outline_json(std::string_view text);

enum class JsonProblem { Invalid, TooManyValues };

// Parses outside JSON text in time linear in its length, refusing text with more than `max_values`
// values (members, elements and the top value all count) before it has built more than that many.
// The library's own parser looks each new object member up by a linear search in an ordered_json,
// so an object of n members costs n²/2 key comparisons. A repeated member keeps its first place and
// its last value, as the library's parser does.
std::expected<nlohmann::ordered_json, JsonProblem> parse_json_bounded(std::string_view text, std::size_t max_values);

}  // namespace lumo::platform
