#pragma once
// The command dispatcher: collects every subsystem's command table, routes a call by name, runs the synchronous
// commands on the calling (main) thread and the asynchronous ones as detached tasks on the runtime.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/command_types.hpp"

namespace korvalin {

struct Call {
  std::string command;
  Payload payload;
  Responder responder;
};

// The command of that exact name, if it is a program command.
std::optional<std::size_t> match_command(std::string_view name);
const CommandEntry& command_info(std::size_t index);
std::size_t command_count();

// Takes the call and replies to it (now, or from a task). False when the name is not a program command; the call
// has then been answered "Command {} not found".
bool invoke_handler(Call call, const std::shared_ptr<AppCore>& app);

// The shell's text for a name that is not a program command.
std::string command_not_found(std::string_view name);

// Registers the managed registries: a SessionManager and an SftpManager.
void setup(AppCore& app);

}  // namespace korvalin
