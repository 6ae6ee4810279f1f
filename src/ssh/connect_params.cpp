#include "ssh/connect_params.hpp"

#include <array>
#include <functional>
#include <string_view>

#include "app/json_read.hpp"

namespace korvalin::ssh {
namespace {

using json_read::Json;

// Reads the forwards list; the messages are those of the shared forwards reader.
Result<std::vector<config::Forward>> read_forwards(const Json& value) {
  if (!value.is_array()) return err(json_read::invalid_type(value, "a sequence"));
  std::vector<config::Forward> out;
  for (const Json& element : value) {
    config::Forward f;
    if (element.is_object()) {
      bool has_local = false, has_host = false, has_remote = false;
      for (const auto& [key, v] : element.items()) {
        if (key == "localPort") {
          auto r = json_read::read_u16(v);
          if (!r) return std::move(r).take_error();
          f.localPort = *r;
          has_local = true;
        } else if (key == "remoteHost") {
          auto r = json_read::read_string(v);
          if (!r) return std::move(r).take_error();
          f.remoteHost = std::move(*r);
          has_host = true;
        } else if (key == "remotePort") {
          auto r = json_read::read_u16(v);
          if (!r) return std::move(r).take_error();
          f.remotePort = *r;
          has_remote = true;
        }
      }
      if (!has_local) return err(json_read::missing_field("localPort"));
      if (!has_host) return err(json_read::missing_field("remoteHost"));
      if (!has_remote) return err(json_read::missing_field("remotePort"));
    } else if (element.is_array()) {
      // Values are read in order; a short array fails at the first missing one, a long one after the third.
      const std::size_t n = element.size();
      if (n < 1) return err(json_read::invalid_length(0, "struct Forward with 3 elements"));
      auto local = json_read::read_u16(element[0]);
      if (!local) return std::move(local).take_error();
      if (n < 2) return err(json_read::invalid_length(1, "struct Forward with 3 elements"));
      auto host = json_read::read_string(element[1]);
      if (!host) return std::move(host).take_error();
      if (n < 3) return err(json_read::invalid_length(2, "struct Forward with 3 elements"));
      auto remote = json_read::read_u16(element[2]);
      if (!remote) return std::move(remote).take_error();
      if (n > 3) return err(json_read::too_many_elements(n));
      f = config::Forward{*local, std::move(*host), *remote};
    } else {
      return err(json_read::invalid_type(element, "struct Forward"));
    }
    out.push_back(std::move(f));
  }
  return out;
}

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
      {"forwards", set(&ConnectParams::forwards, read_forwards)},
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
