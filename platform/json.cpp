/*
 * Parses JSON text into an ordered document while capping how many values it may hold.
 * parse_json_bounded first counts commas with outline_json, then lets the library's event parser
 * drive a BoundedBuilder, where each value or container start goes through add(). A callback that
 * returns false stops the parse, and too_many() then tells a spent budget from malformed text.
 */
#include "platform/json.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumo::platform {

namespace {

using ordered_json = nlohmann::ordered_json;
using Members = ordered_json::object_t::Container;

// Builds the document from the parser's events, keeping one hash index per open object.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(std::size_t max_values) : left_(max_values) {}

  bool null() { return add(ordered_json(nullptr)) != nullptr; }
  bool boolean(bool v) { return add(ordered_json(v)) != nullptr; }
  bool number_integer(ordered_json::number_integer_t v) { return add(ordered_json(v)) != nullptr; }
  bool number_unsigned(ordered_json::number_unsigned_t v) { return add(ordered_json(v)) != nullptr; }
  bool number_float(ordered_json::number_float_t v, const std::string&) { return add(ordered_json(v)) != nullptr; }
  bool string(std::string& v) { return add(ordered_json(std::move(v))) != nullptr; }
  bool binary(ordered_json::binary_t& v) { return add(ordered_json::binary(std::move(v))) != nullptr; }
  bool start_object(std::size_t) { return open(ordered_json::object()); }
  bool start_array(std::size_t) { return open(ordered_json::array()); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool too_many() const { return too_many_; }
  ordered_json take() { return std::move(root_); }

 private:
  struct Open {
    ordered_json* value;
    std::unordered_map<std::string, std::size_t> index;  // objects only: member name to place
  };

  // Places a value in the innermost open container (or as the document) and returns where it lives.
  ordered_json* add(ordered_json v) {
    if (left_ == 0) {
      too_many_ = true;
      return nullptr;
    }
    // Containers and repeated members use up the budget too: "[1,2]" takes three, so with a limit
    // of 2 the element 2 is refused.
    --left_;
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Open& top = open_.back();
    if (top.value->is_array()) {
      auto& elements = top.value->get_ref<ordered_json::array_t&>();
      elements.push_back(std::move(v));
      return &elements.back();
    }
    // Working on the underlying vector skips the linear key search of the map's own insertion; the
    // index answers for duplicates instead.
    auto& members = static_cast<Members&>(top.value->get_ref<ordered_json::object_t&>());
    // try_emplace copies key_, which leaves it intact for the move below. For {"a":1,"b":2,"a":3}
    // the index holds a at 0 and b at 1; the second "a" finds 0 and overwrites, giving a:3, b:2.
    auto [at, fresh] = top.index.try_emplace(key_, members.size());
    if (!fresh) {
      members[at->second].second = std::move(v);
      return &members[at->second].second;
    }
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  // A container's own place never moves while it is open: only the innermost one grows.
  bool open(ordered_json empty) {
    ordered_json* at = add(std::move(empty));
    if (at == nullptr) return false;
    open_.push_back(Open{at, {}});
    return true;
  }
  bool close() {
    // The finished container already sits in its parent, so only the pointer and index are
    // dropped.
    open_.pop_back();
    return true;
  }

  std::size_t left_;
  bool too_many_ = false;
  ordered_json root_;
  std::string key_;
  std::vector<Open> open_;
};

}  // namespace

JsonOutline outline_json(std::string_view text) {
  JsonOutline outline;
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      outline.depth = std::max(outline.depth, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',') {
      ++outline.commas;
    }
  }
  return outline;
}

std::expected<ordered_json, JsonProblem> parse_json_bounded(std::string_view text, std::size_t max_values) {
  // Every comma stands between two values, so text far over the limit is refused by the scan alone.
  const std::size_t commas = outline_json(text).commas;
  // Commas plus one is only a lower bound: "[1,2,3]" gives 3 but holds 4 values with its array, so
  // a limit of 3 passes here and the builder refuses it. Malformed text with many commas also ends
  // here as TooManyValues.
  if (commas > 0 && commas + 1 > max_values) return std::unexpected(JsonProblem::TooManyValues);
  BoundedBuilder builder(max_values);
  bool ok = false;
  try {
    // The last argument makes text left over after the document an error.
    ok = ordered_json::sax_parse(text.begin(), text.end(), &builder, ordered_json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  // Checked before ok, because a spent budget also makes sax_parse return false and would
  // otherwise be reported as Invalid.
  if (builder.too_many()) return std::unexpected(JsonProblem::TooManyValues);
  if (!ok) return std::unexpected(JsonProblem::Invalid);
  return builder.take();
}

}  // namespace lumo::platform
