#pragma once
// The Host blocks of an OpenSSH client configuration, as the import reads them: only Host, HostName, User,
// IdentityFile and Port; every other keyword (Include, Match, ProxyCommand …) is ignored, so nothing is run or
// followed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::config {

struct HostBlock {
  std::string name;  // the first word of the Host line without * or ?; empty when every word is a pattern
  std::string hostName;
  std::string user;
  std::optional<std::string> identityFile;
  std::uint16_t port = 22;

  bool operator==(const HostBlock&) const = default;
};

// The blocks in file order; lines before the first Host line are ignored.
std::vector<HostBlock> parse_ssh_config(std::string_view text);

}  // namespace korvalin::config
