#include "config/commands.hpp"
#include "config/known_hosts.hpp"
#include "config/paths.hpp"
#include "config/secrets.hpp"

namespace korvalin::config {

Outcome forget_host_key(const std::string&, std::uint16_t) { return not_implemented(); }

Result<ssh::ConnectParams> server_connect_params(const std::string&) { return err("not implemented yet"); }

std::string known_hosts_path() { return config_file_path() + ".known_hosts_not_implemented"; }
HostKeyStatus check_known_host(const std::string&, std::uint16_t, const std::string&, const std::string&) {
  return HostKeyStatus::Unknown;
}
void save_known_host(const std::string&, std::uint16_t, const std::string&, const std::string&) {}

}  // namespace korvalin::config
