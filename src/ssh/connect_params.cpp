#include "ssh/connect_params.hpp"

#include <array>
#include <functional>
#include <string_view>

#include "app/json_read.hpp"

namespace korvalin::ssh {
namespace {

using json_read::Json;

using Setter = std::function<std::optional<std::string>(ConnectParams&, const Json&)>;

template <class T, class Reader>
Setter set(T ConnectParams::*field, Reader reader) {
  return [field, reader](ConnectParams& p, const Json& v) -> std::optional<std::string> {
    auto r = reader(v);
    if (!r) return r.error();
    p.*field = std::move(*r);
    return std::nullopt;
  };
}

// An optional text: null means absent.
Setter set_optional(std::optional<std::string> ConnectParams::*field) {
  return [field](ConnectParams& p, const Json& v) -> std::optional<std::string> {
    if (v.is_null()) {
      (p.*field).reset();
      return std::nullopt;
    }
    auto r = json_read::read_string(v);
    if (!r) return r.error();
    p.*field = std::move(*r);
    return std::nullopt;
  };
}

struct Field {
  std::string_view name;
  Setter read;
};

// Declaration order; it also fixes the positional form.
const std::array<Field, 15>& fields() {
  static const std::array<Field, 15> table{{
      {"host", set(&ConnectParams::host, json_read::read_string)},
      {"port", set(&ConnectParams::port, json_read::read_u16)},
      {"user", set(&ConnectParams::user, json_read::read_string)},
      {"auth", set(&ConnectParams::auth, json_read::read_string)},
      {"serverId", set_optional(&ConnectParams::serverId)},
      {"password", set_optional(&ConnectParams::password)},
      {"keyPath", set_optional(&ConnectParams::keyPath)},
      {"passphrase", set_optional(&ConnectParams::passphrase)},
      {"term", set(&ConnectParams::term, json_read::read_string)},
      {"cols", set(&ConnectParams::cols, json_read::read_u32)},
      {"rows", set(&ConnectParams::rows, json_read::read_u32)},
      {"startup", set_optional(&ConnectParams::startup)},
      {"applyKorvPreset", set(&ConnectParams::applyKorvPreset, json_read::read_bool)},
      {"jumpServerId", set_optional(&ConnectParams::jumpServerId)},
      {"forwards", set(&ConnectParams::forwards, config::forward_from_json)},
  }};
  return table;
}

constexpr std::size_t kRequiredCount = 4;  // host, port, user, auth lead the positional form

Result<ConnectParams> from_object(const Json& object) {
  ConnectParams p;
  bool has_host = false, has_user = false, has_auth = false;
  // Members arrive in ascending byte order of their keys, so the first bad value reported is the first by key.
  for (const auto& [key, value] : object.items()) {
    for (const Field& f : fields()) {
      if (f.name != key) continue;
      if (auto e = f.read(p, value)) return err(std::move(*e));
      has_host |= key == "host";
      has_user |= key == "user";
      has_auth |= key == "auth";
      break;
    }
  }
  if (!has_host) return err(json_read::missing_field("host"));
  if (!has_user) return err(json_read::missing_field("user"));
  if (!has_auth) return err(json_read::missing_field("auth"));
  return p;
}

Result<ConnectParams> from_array(const Json& array) {
  const std::size_t n = array.size();
  ConnectParams p;
  // Values are read in order, so a bad value is reported before a wrong length.
  for (std::size_t i = 0; i < n && i < fields().size(); ++i) {
    if (auto e = fields()[i].read(p, array[i])) return err(std::move(*e));
  }
  if (n < kRequiredCount) {
    // The position of the first missing required value; port (1) has a default and is never the one named.
    const std::size_t missing = n == 0 ? 0 : (n <= 2 ? 2 : 3);
    return err(json_read::invalid_length(missing, "struct ConnectParams with 15 elements"));
  }
  if (n > fields().size()) return err(json_read::too_many_elements(n));
  return p;
}

}  // namespace

Result<ConnectParams> connect_params_from_json(const Json& value) {
  if (value.is_object()) return from_object(value);
  if (value.is_array()) return from_array(value);
  return err(json_read::invalid_type(value, "struct ConnectParams"));
}

}  // namespace korvalin::ssh
