/*
 * Parses TOML text with toml++ and fills a Config through reader::read_record, with TomlForm as
 * the adapter that tests nodes, walks tables and converts values. Each conversion checks the
 * node's type first and returns a Result, so a bad value travels back as an error rather than an
 * exception; `fault` adds the node's position to it. Syntax errors do arrive as exceptions and are
 * caught in config_from_toml, which gives them the same position suffix. The wording of type and
 * range errors comes from json_read, so TOML and JSON faults read alike.
 */
#include "config/toml_read.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "config/record_reader.hpp"
#include "core/json_read.hpp"

namespace korvalin::config {
namespace {

std::string located(std::string message, const toml::source_region& where) {
  message += " at line " + std::to_string(where.begin.line) + ", column " + std::to_string(where.begin.column);
  return message;
}

// Nearest f32, with overflow going to an infinity of the same sign (a plain cast would be undefined there).
float narrow_to_f32(double d) {
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;  // halfway between the largest float and the next power
  constexpr float kInf = std::numeric_limits<float>::infinity(), kMax = std::numeric_limits<float>::max();
  if (std::isfinite(d) && std::fabs(d) >= kRoundsToInfinity) return d < 0 ? -kInf : kInf;
  // Between the largest float and the halfway point the nearest float is still the maximum:
  // 3.4028235e38 lies just above it and comes back as kMax, while 3.5e38 has already become
  // infinity.
  if (std::isfinite(d) && std::fabs(d) > kMax) return d < 0 ? -kMax : kMax;
  return static_cast<float>(d);
}

struct TomlForm {
  using Node = toml::node;
  static constexpr bool kExtraElementsAllowed = true;

  static bool is_map(const Node& n) { return n.is_table(); }
  static bool is_sequence(const Node& n) { return n.is_array(); }
  // This and element need an array node, and `i` must be below the length: as_array gives null for
  // other nodes, and get gives null past the end.
  static std::size_t length(const Node& n) { return n.as_array()->size(); }
  static const Node& element(const Node& n, std::size_t i) { return *n.as_array()->get(i); }

  static Error fault(const Node& at, std::string message) { return err(located(std::move(message), at.source())); }

  // toml++ keeps tables sorted by key; members are taken in document order so the first fault in the file wins.
  template <class F>
  static Status members(const Node& n, F&& visit) {
    std::vector<std::pair<const toml::key*, const Node*>> ordered;
    for (auto&& [key, value] : *n.as_table()) ordered.emplace_back(&key, &value);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      const auto& pa = a.first->source().begin;
      const auto& pb = b.first->source().begin;
      return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    for (const auto& [key, value] : ordered) {
      Status s = visit(key->str(), *value);
      if (!s) return s;
    }
    return ok_status();
  }

  static std::string describe(const Node& n) {
    switch (n.type()) {
      case toml::node_type::string: return "string \"" + json_read::escape_for_message(n.as_string()->get()) + "\"";
      case toml::node_type::integer: return "integer `" + std::to_string(n.as_integer()->get()) + "`";
      case toml::node_type::floating_point:
        return "floating point `" + json_read::float_text(n.as_floating_point()->get()) + "`";
      case toml::node_type::boolean: return std::string("boolean `") + (n.as_boolean()->get() ? "true" : "false") + "`";
      case toml::node_type::array: return "sequence";
      case toml::node_type::table: return "map";
      default: return "date-time";
    }
  }

  static Error wrong_type(const Node& n, std::string_view expected) {
    return fault(n, json_read::invalid_type_text(describe(n), expected));
  }

  static Result<std::string> text(const Node& n) {
    if (!n.is_string()) return wrong_type(n, "a string");
    return n.as_string()->get();
  }
  // Success always holds a text: TOML has no null, so a present value of another type is an error.
  static Result<std::optional<std::string>> optional_text(const Node& n) {
    auto t = text(n);
    if (!t) return std::move(t).take_error();
    return std::optional<std::string>(std::move(*t));
  }
  static Result<std::uint64_t> unsigned_in(const Node& n, std::uint64_t max, std::string_view name) {
    if (!n.is_integer()) return wrong_type(n, name);
    const std::int64_t v = n.as_integer()->get();
    // TOML integers are signed 64-bit, so the sign is tested before the cast. For u16, 65535
    // passes, while 65536 gives "invalid value: integer `65536`, expected u16" plus the position.
    if (v < 0 || static_cast<std::uint64_t>(v) > max)
      return fault(n, json_read::invalid_value_integer(std::to_string(v), name));
    return static_cast<std::uint64_t>(v);
  }
  static Result<std::uint16_t> u16(const Node& n) {
    auto v = unsigned_in(n, 0xFFFF, "u16");
    if (!v) return std::move(v).take_error();
    return static_cast<std::uint16_t>(*v);
  }
  static Result<std::uint32_t> u32(const Node& n) {
    auto v = unsigned_in(n, 0xFFFFFFFFu, "u32");
    if (!v) return std::move(v).take_error();
    return static_cast<std::uint32_t>(*v);
  }
  static Result<float> f32(const Node& n) {
    // A whole number is accepted where a float is expected, rounded when it needs more than 24
    // bits: 16777217 becomes 16777216.
    if (n.is_integer()) return static_cast<float>(n.as_integer()->get());
    if (n.is_floating_point()) return narrow_to_f32(n.as_floating_point()->get());
    return wrong_type(n, "f32");
  }
  static Result<bool> boolean(const Node& n) {
    if (!n.is_boolean()) return wrong_type(n, "a boolean");
    return n.as_boolean()->get();
  }
  static Result<std::vector<std::string>> text_list(const Node& n) {
    if (!n.is_array()) return wrong_type(n, "a sequence");
    std::vector<std::string> out;
    for (const auto& e : *n.as_array()) {
      // The element's own node is passed, so the error points at the bad element, not at the list.
      auto t = text(e);
      if (!t) return std::move(t).take_error();
      out.push_back(std::move(*t));
    }
    return out;
  }
  static Result<std::map<std::string, std::string>> text_map(const Node& n) {
    if (!n.is_table()) return wrong_type(n, "a map");
    std::map<std::string, std::string> out;
    Status s = members(n, [&](std::string_view key, const Node& value) -> Status {
      auto t = text(value);
      if (!t) return std::move(t).take_error();
      out.emplace(std::string(key), std::move(*t));
      return ok_status();
    });
    if (!s) return std::move(s).take_error();
    return out;
  }
};

}  // namespace

Result<Config> config_from_toml(std::string_view text) {
  try {
    const toml::table root = toml::parse(text);
    return reader::read_record<TomlForm, Config>(root);
  } catch (const toml::parse_error& e) {
    // Caught before std::exception, its base class, where the position would be lost.
    return err(located(std::string(e.description()), e.source()));
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

}  // namespace korvalin::config
