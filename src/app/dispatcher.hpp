#pragma once
// The command dispatcher: routes the program's 37 commands by name, reads their arguments, runs the synchronous
// ones on the calling (main) thread and the asynchronous ones as detached tasks on the runtime.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"
#include "app/managed_state.hpp"
#include "app/outcome.hpp"

namespace korvalin {

// A raw bytes payload: the shell knows it, no argument accepts it.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};
using Payload = std::variant<Json, BytesPayload>;

struct Call {
  std::string command;
  Payload payload;
  Responder responder;
};

// What the dispatcher reaches of the application: the handle for events and the managed registries.
struct AppCore {
  std::shared_ptr<AppHandle> handle;
  ManagedState state;
};

enum class CommandMode { Sync, Async };

struct CommandInfo {
  std::string_view name;
  CommandMode mode;
};

// The command of that exact name, if it is one of the 37.
std::optional<std::size_t> match_command(std::string_view name);
const CommandInfo& command_info(std::size_t index);
std::size_t command_count();

// Takes the call and replies to it (now, or from a task). False when the name is not a program command; the call
// has then been answered "Command {} not found".
bool invoke_handler(Call call, const std::shared_ptr<AppCore>& app);

// The shell's text for a name that is not a program command.
std::string command_not_found(std::string_view name);

// Registers the managed registries: a SessionManager and an SftpManager.
void setup(AppCore& app);

}  // namespace korvalin
