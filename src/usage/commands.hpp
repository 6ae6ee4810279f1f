#pragma once
// Agent usage accounting (asynchronous).
#include <string>

#include "core/command_types.hpp"

namespace korvalin::usage {

// This subsystem's commands, each with its name, mode and argument reading (command_entries.cpp).
CommandTable command_entries();

Task usage_today(AppPtr app);
Task usage_remote(AppPtr app, std::string server_id);

}  // namespace korvalin::usage
