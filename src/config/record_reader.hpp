#pragma once
// One reader for every record in both outside forms (TOML and JSON). A form is an adapter `A` with:
//   Node; kExtraElementsAllowed; is_map, is_sequence, length, element, members (in the form's order);
//   describe (the found-value text of the messages); fault (turns a message about a node into the form's error);
//   the value readers text, optional_text, u16, u32, f32, boolean, text_list, text_map.
// Each record's keys, required fields and descriptions come from its field table (config/records.hpp); how a
// field is read follows from the member's type.
#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/records.hpp"
#include "core/json_read.hpp"
#include "util/result.hpp"

namespace korvalin::config::reader {

template <class A, class Rec>
Result<Rec> read_record(const typename A::Node& node);

template <class A, class Rec>
Result<std::vector<Rec>> read_record_list(const typename A::Node& node);

// One value, read by the kind of the field it fills.
template <class A, class T>
Result<T> read_value(const typename A::Node& v) {
  if constexpr (std::is_same_v<T, std::string>) return A::text(v);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return A::optional_text(v);
  else if constexpr (std::is_same_v<T, std::uint16_t>) return A::u16(v);
  else if constexpr (std::is_same_v<T, std::uint32_t>) return A::u32(v);
  else if constexpr (std::is_same_v<T, float>) return A::f32(v);
  else if constexpr (std::is_same_v<T, bool>) return A::boolean(v);
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return A::text_list(v);
  else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) return A::text_map(v);
  else if constexpr (RecordList<T>) return read_record_list<A, typename RecordListOf<T>::type>(v);
  else return read_record<A, T>(v);
}

// A list of records: a sequence whose every element is one record.
template <class A, class Rec>
Result<std::vector<Rec>> read_record_list(const typename A::Node& node) {
  if (!A::is_sequence(node)) return A::fault(node, json_read::invalid_type_text(A::describe(node), "a sequence"));
  std::vector<Rec> out;
  const std::size_t n = A::length(node);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto r = read_record<A, Rec>(A::element(node, i));
    if (!r) return std::move(r).take_error();
    out.push_back(std::move(*r));
  }
  return out;
}

template <class Rec>
constexpr auto field_keys() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                    Fields<Rec>::fields);
}

template <class Rec>
constexpr auto field_required() {
  return std::apply([](const auto&... f) { return std::array<bool, sizeof...(f)>{f.required...}; },
                    Fields<Rec>::fields);
}

// Reads the field at `index` of `rec` from `v`.
template <class A, class Rec>
Status read_field(Rec& rec, std::size_t index, const typename A::Node& v) {
  Status out = ok_status();
  visit_field<Rec>(index, [&](const auto& f) {
    using T = typename std::remove_cvref_t<decltype(f)>::Type;
    auto read = read_value<A, T>(v);
    if (!read) {
      out = std::move(read).take_error();
      return;
    }
    rec.*f.member = std::move(*read);
  });
  return out;
}

// A record in map form (members in the form's order, unknown keys skipped, required fields settled after the
// last member in declaration order) or sequence form (fields by position).
template <class A, class Rec>
Result<Rec> read_record(const typename A::Node& node) {
  using S = Fields<Rec>;
  static constexpr auto keys = field_keys<Rec>();
  static constexpr auto required = field_required<Rec>();
  constexpr std::size_t n = keys.size();
  Rec rec;
  if (A::is_map(node)) {
    std::array<bool, n> seen{};
    Status members = A::members(node, [&](std::string_view key, const typename A::Node& value) -> Status {
      const auto it = std::find(keys.begin(), keys.end(), key);
      if (it == keys.end()) return ok_status();  // skipped, value unexamined
      const auto field = static_cast<std::size_t>(it - keys.begin());
      if (seen[field]) return A::fault(value, json_read::duplicate_field(key));
      seen[field] = true;
      return read_field<A>(rec, field, value);
    });
    if (!members) return std::move(members).take_error();
    for (std::size_t i = 0; i < n; ++i)
      if (required[i] && !seen[i]) return A::fault(node, json_read::missing_field(keys[i]));
    return rec;
  }
  if (A::is_sequence(node)) {
    const std::size_t length = A::length(node);
    for (std::size_t i = 0; i < std::min(length, n); ++i) {
      Status s = read_field<A>(rec, i, A::element(node, i));
      if (!s) return std::move(s).take_error();
    }
    for (std::size_t i = length; i < n; ++i)
      if (required[i]) return A::fault(node, json_read::invalid_length(i, S::length_description));
    if (length > n && !A::kExtraElementsAllowed) return A::fault(node, json_read::too_many_elements(length));
    return rec;
  }
  return A::fault(node, json_read::invalid_type_text(A::describe(node), S::type_description));
}

}  // namespace korvalin::config::reader
