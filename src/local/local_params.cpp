/*
 * Turns a JSON object or array into LocalParams. Both forms end in read_field, which picks the
 * member by its position in kFields; an object finds that position by key, an array uses its own
 * index. The first bad value ends the reading with its error, and fields that were not sent keep
 * their defaults.
 */
#include "local/local_params.hpp"

#include <array>
#include <string_view>

#include "core/json_read.hpp"

namespace korvalin::local {
namespace {

// The order is shared with the cases of read_field and with the array form, so all must change
// together.
constexpr std::array<std::string_view, 5> kFields{"shell", "cwd", "cols", "rows", "startup"};

Result<std::optional<std::string>> read_optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return err(json_read::invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

Status read_field(LocalParams& p, std::size_t field, const Json& v) {
  auto text_into = [&](std::optional<std::string>& slot) -> Status {
    auto t = read_optional_text(v);
    if (!t) return std::move(t).take_error();
    slot = std::move(t).value();
    return ok_status();
  };
  auto u32_into = [&](std::uint32_t& slot) -> Status {
    auto n = json_read::read_u32(v);
    if (!n) return std::move(n).take_error();
    slot = *n;
    return ok_status();
  };
  switch (field) {
    case 0: return text_into(p.shell);
    case 1: return text_into(p.cwd);
    case 2: return u32_into(p.cols);
    case 3: return u32_into(p.rows);
    // Index 4, "startup"; callers keep the index below kFields.size().
    default: return text_into(p.startup);
  }
}

}  // namespace

Result<LocalParams> local_params_from_json(const Json& value) {
  LocalParams p;
  if (value.is_object()) {
    // Members come in ascending byte order of their keys, the order in which they are checked.
    for (const auto& [key, v] : value.items()) {
      for (std::size_t f = 0; f < kFields.size(); ++f) {
        if (key != kFields[f]) continue;
        if (auto st = read_field(p, f, v); !st) return std::move(st).take_error();
      }
    }
    return p;
  }
  if (value.is_array()) {
    // A shorter array is fine: ["/bin/sh", null, 120] sets shell and cols, while rows stays 24.
    if (value.size() > kFields.size()) return err(json_read::too_many_elements(value.size()));
    for (std::size_t f = 0; f < value.size(); ++f)
      if (auto st = read_field(p, f, value[f]); !st) return std::move(st).take_error();
    return p;
  }
  return err(json_read::invalid_type(value, "struct LocalParams"));
}

}  // namespace korvalin::local
