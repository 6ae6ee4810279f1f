#pragma once
// Configuration commands (synchronous). Record arguments arrive as the raw JSON value: the body reads the record
// and answers a refusal with the invalid-args text before doing anything.
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_types.hpp"

namespace korvalin::config {

// This subsystem's commands, each with its name, mode and argument reading (command_entries.cpp).
CommandTable command_entries();

Outcome load_config();
Outcome config_path();
Outcome save_server(const Json& server);
Outcome delete_server(const std::string& id);
Outcome save_server_order(const std::vector<std::string>& ids);
Outcome save_folders(const std::vector<std::string>& folders);
Outcome save_snippets(const Json& snippets);
Outcome save_settings(const Json& settings);
Outcome set_secret(const std::string& server_id, const std::string& secret);
Outcome has_secret(const std::string& server_id);
Outcome forget_host_key(const std::string& host, std::uint16_t port);
Outcome import_ssh_config();

}  // namespace korvalin::config
