#pragma once
// The one description of an SSH connection, read from a command's arguments or resolved from a saved entry.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/forward.hpp"
#include "config/records.hpp"
#include "util/result.hpp"

namespace korvalin::ssh {

struct ConnectParams {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::string auth;  // "key", "agent" or "password"
  std::optional<std::string> serverId;
  std::optional<std::string> password;
  std::optional<std::string> keyPath;
  std::optional<std::string> passphrase;
  std::string term = config::default_term();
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

// The saved entry of that id as connection parameters, with its stored secret.
Result<ConnectParams> server_connect_params(const std::string& server_id);

}  // namespace korvalin::ssh
