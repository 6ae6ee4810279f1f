#pragma once
// The one description of an SSH connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/forward.hpp"
#include "util/result.hpp"

namespace korvalin::ssh {

// The terminal type of a connection and of a saved entry when none is given.
inline std::string default_term() { return "xterm-256color"; }

struct ConnectParams {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::string auth;  // "key", "agent" or "password"
  std::optional<std::string> serverId;
  std::optional<std::string> password;
  std::optional<std::string> keyPath;
  std::optional<std::string> passphrase;
  std::string term = default_term();
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  std::optional<std::string> startup;
  bool applyKorvPreset = false;
  std::optional<std::string> jumpServerId;
  std::vector<config::Forward> forwards;
};

// Reads the record from a JSON object (keys are the field names) or a positional array in field order; the error
// is the first refusal, in the shared reader message family.
Result<ConnectParams> connect_params_from_json(const nlohmann::json& value);

}  // namespace korvalin::ssh
