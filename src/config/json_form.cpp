/*
 * Converts configuration records between JSON and their C++ types. Reading hands a JSON value to
 * the shared record reader, with JsonForm supplying the JSON-specific steps. Writing runs through
 * record_to_json and value_to_json, which call each other to descend into nested records and lists
 * until plain values are reached. The public functions are thin entries into these two paths,
 * apart from the special forms for line height and key bindings.
 */
#include "config/json_form.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <type_traits>

#include "config/forward.hpp"
#include "config/record_reader.hpp"
#include "core/json_read.hpp"

namespace korvalin::config {
namespace {

// The format policy that the record reader is instantiated with. It has static members only, so no
// state passes from one read to the next, and the scalar readers hand on the results of json_read
// unchanged.
struct JsonForm {
  using Node = Json;
  static constexpr bool kExtraElementsAllowed = false;

  static bool is_map(const Node& n) { return n.is_object(); }
  static bool is_sequence(const Node& n) { return n.is_array(); }
  static std::size_t length(const Node& n) { return n.size(); }
  static const Node& element(const Node& n, std::size_t i) { return n[i]; }
  // The node is ignored: the error is the message alone, with no position added.
  static Error fault(const Node&, std::string message) { return err(std::move(message)); }
  static std::string describe(const Node& n) { return json_read::describe_found(n); }

  // A parsed object holds its members in ascending byte order of their keys: that is the reading order.
  template <class F>
  static Status members(const Node& n, F&& visit) {
    for (auto it = n.begin(); it != n.end(); ++it) {
      Status s = visit(it.key(), it.value());
      // The first refusal ends the walk, so later members are not visited and their faults go
      // unreported.
      if (!s) return s;
    }
    return ok_status();
  }

  static Result<std::string> text(const Node& n) { return json_read::read_string(n); }
  static Result<std::optional<std::string>> optional_text(const Node& n) {
    // null means an absent text, which stays distinct from an empty string.
    if (n.is_null()) return std::optional<std::string>{};
    auto t = json_read::read_string(n);
    if (!t) return std::move(t).take_error();
    return std::optional<std::string>(std::move(*t));
  }
  static Result<std::uint16_t> u16(const Node& n) { return json_read::read_u16(n); }
  static Result<std::uint32_t> u32(const Node& n) { return json_read::read_u32(n); }
  static Result<float> f32(const Node& n) { return json_read::read_f32(n); }
  static Result<bool> boolean(const Node& n) { return json_read::read_bool(n); }
  static Result<std::vector<std::string>> text_list(const Node& n) { return json_read::read_string_list(n); }
  static Result<std::map<std::string, std::string>> text_map(const Node& n) {
    // Without this check null would pass as an empty map, since iterating it yields nothing, and
    // an array would throw at key().
    if (!n.is_object()) return err(json_read::invalid_type(n, "a map"));
    std::map<std::string, std::string> out;
    for (auto it = n.begin(); it != n.end(); ++it) {
      auto t = json_read::read_string(it.value());
      if (!t) return std::move(t).take_error();
      out.emplace(it.key(), std::move(*t));
    }
    return out;
  }
};

// Declared ahead because value_to_json needs it for nested records, while its own body needs
// value_to_json for each field.
template <class Rec>
OutJson record_to_json(const Rec& record);

// One value, written by the kind of the field that holds it.
template <class T>
OutJson value_to_json(const T& v) {
  if constexpr (std::is_same_v<T, std::optional<std::string>>) return v ? OutJson(*v) : OutJson(nullptr);
  else if constexpr (std::is_same_v<T, float>) return line_height_to_json(v);
  else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) return keybinds_to_json(v);
  else if constexpr (RecordList<T>) {
    // Starting from an explicit array makes an empty list come out as []; a default-constructed
    // value would be null.
    OutJson a = OutJson::array();
    for (const auto& r : v) a.push_back(record_to_json(r));
    return a;
  } else if constexpr (Record<T>) return record_to_json(v);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    OutJson a = OutJson::array();
    for (const auto& t : v) a.push_back(t);
    return a;
  } else return OutJson(v);
}

template <class Rec>
OutJson record_to_json(const Rec& record) {
  OutJson o = OutJson::object();
  // f.key gives the JSON name and f.member is a pointer to member, so a field added to the
  // record's field list is written without a change here, provided value_to_json handles its type.
  for_each_field<Rec>([&](const auto& f) { o[std::string(f.key)] = value_to_json(record.*f.member); });
  return o;
}

}  // namespace

// JsonForm is local to this source file, which is why the reader for Forward is defined here.
Result<std::vector<Forward>> forward_from_json(const nlohmann::json& value) {
  return reader::read_record_list<JsonForm, Forward>(value);
}

Result<Server> server_from_json(const Json& value) { return reader::read_record<JsonForm, Server>(value); }
Result<Settings> settings_from_json(const Json& value) { return reader::read_record<JsonForm, Settings>(value); }
Result<Snippet> snippet_from_json(const Json& value) { return reader::read_record<JsonForm, Snippet>(value); }
Result<std::vector<Snippet>> snippets_from_json(const Json& value) {
  return reader::read_record_list<JsonForm, Snippet>(value);
}

OutJson line_height_to_json(float line_height) {
  // JSON has no number for NaN or infinity.
  if (!std::isfinite(line_height)) return nullptr;
  // The shortest text of the 32-bit value, carried as the double it spells, which the writer prints the same way
  // (with ".0" for a whole number).
  char buf[64];
  // For 1.2f the buffer holds "1.2" and the result is the double 1.2; converting the float
  // directly would print 1.2000000476837158. The 64 characters are ample for the shortest form of
  // a float, so the error code is not examined.
  const auto written = std::to_chars(buf, buf + sizeof buf, line_height);
  double spelled = 0;
  std::from_chars(buf, written.ptr, spelled);  // locale-independent, unlike strtod
  return spelled;
}

OutJson keybinds_to_json(const std::map<std::string, std::string>& keybinds) {
  OutJson o = OutJson::object();
  // The map iterates in ascending order of action, so equal bindings give the same sequence of
  // members each time.
  for (const auto& [action, keys] : keybinds) o[action] = keys;
  return o;
}

// A list written on its own takes the same branch as one nested in a record, so both have the same
// form.
OutJson forwards_to_json(const std::vector<Forward>& forwards) { return value_to_json(forwards); }
OutJson snippets_to_json(const std::vector<Snippet>& snippets) { return value_to_json(snippets); }
OutJson server_to_json(const Server& server) { return record_to_json(server); }
OutJson settings_to_json(const Settings& settings) { return record_to_json(settings); }
OutJson config_to_json(const Config& config) { return record_to_json(config); }

}  // namespace korvalin::config
