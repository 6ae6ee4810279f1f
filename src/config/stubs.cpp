/*
 * Defines the configuration commands so that each ignores its arguments and returns
 * not_implemented(), reading and changing nothing. The signatures match those in
 * store_commands.cpp, secrets.cpp and ssh_config_import.cpp, so linking it together with any of
 * them would define the same functions twice.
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
Outcome set_secret(const std::string&, const std::string&) { return not_implemented(); }
Outcome has_secret(const std::string&) { return not_implemented(); }
Outcome forget_host_key(const std::string&, std::uint16_t) { return not_implemented(); }
Outcome import_ssh_config() { return not_implemented(); }

}  // namespace korvalin::config
