#pragma once
// The program's own known_hosts file beside servers.toml: one line "{host}:{port}:{key type} {fingerprint}".
#include <cstdint>
#include <string>

namespace korvalin::config {

enum class HostKeyStatus { Match = 0, Unknown = 1, Changed = 2 };

std::string known_hosts_path();

// Takes no lock; may call save_known_host to upgrade a legacy line.
HostKeyStatus check_known_host(const std::string& host, std::uint16_t port, const std::string& key_type,
                               const std::string& fingerprint);

// Records the key under config_lock; failures are not reported.
void save_known_host(const std::string& host, std::uint16_t port, const std::string& key_type,
                     const std::string& fingerprint);

}  // namespace korvalin::config
