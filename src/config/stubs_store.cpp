/*
 * Gives the servers.toml commands and the SSH import bodies that only return not_implemented();
 * has_secret, set_secret and forget_host_key are left out, so this can be linked beside
 * secrets.cpp but not beside store_commands.cpp.
 */
#include "config/commands.hpp"

namespace korvalin::config {

Outcome load_config() { return not_implemented(); }
Outcome config_path() { return not_implemented(); }
Outcome save_server(const Json&) { return not_implemented(); }
Outcome delete_server(const std::string&) { return not_implemented(); }
Outcome save_server_order(const std::vector<std::string>&) { return not_implemented(); }
Outcome save_folders(const std::vector<std::string>&) { return not_implemented(); }
Outcome save_snippets(const Json&) { return not_implemented(); }
Outcome save_settings(const Json&) { return not_implemented(); }
Outcome import_ssh_config() { return not_implemented(); }

}  // namespace korvalin::config
