#pragma once
// The one description of an SSH connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/forward.hpp"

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

}  // namespace korvalin::ssh
