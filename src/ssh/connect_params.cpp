#include "ssh/connect_params.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "config/config_file.hpp"
#include "config/secrets.hpp"
#include "core/json_read.hpp"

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

Result<ConnectParams> server_connect_params(const std::string& server_id) {
  // No config_lock: this runs inside connects on worker threads, and the file is only ever replaced whole.
  auto saved = config::load_config_file();
  if (!saved) return std::move(saved).take_error();
  const auto& servers = saved->servers;
  const auto server =
      std::find_if(servers.begin(), servers.end(), [&](const config::Server& s) { return s.id == server_id; });
  if (server == servers.end()) return err("server not found");

  ConnectParams params;
  params.host = server->host;
  params.port = server->port;
  params.user = server->user;
  params.auth = server->auth;
  params.serverId = server->id;
  params.keyPath = server->keyRef;
  params.jumpServerId = server->jump;
  // Only these two methods use the stored secret; the store is not asked for any other (an agent entry still
  // resolves when the secret service is down).
  if (server->auth == "password" || server->auth == "key") {
    auto secret = config::read_secret(server->id);
    if (!secret) return std::move(secret).take_error();
    (server->auth == "password" ? params.password : params.passphrase) = std::move(secret).value();
  }
  // The entry's terminal type, startup command, preset and forwards belong to its own terminal pane; the
  // connections built from this (jump hosts, file transfers, uploads, usage scans) keep the defaults.
  return params;
}

}  // namespace korvalin::ssh
