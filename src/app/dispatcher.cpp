#include "app/dispatcher.hpp"

#include <array>
#include <cstdlib>
#include <exception>
#include <unordered_map>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/own_commands.hpp"
#include "config/commands.hpp"
#include "core/runtime.hpp"
#include "desktop/commands.hpp"
#include "local/commands.hpp"
#include "session/commands.hpp"
#include "sftp/commands.hpp"
#include "ssh/commands.hpp"
#include "usage/commands.hpp"

namespace korvalin {
namespace {

// Every program command, in the order of the subsystems' tables, with an index by name built once.
struct Commands {
  std::vector<CommandEntry> entries;
  std::unordered_map<std::string_view, std::size_t> by_name;

  Commands() {
    const std::array<CommandTable, 8> tables{
        own_command_entries(),      config::command_entries(), desktop::command_entries(), local::command_entries(),
        session::command_entries(), sftp::command_entries(),   ssh::command_entries(),     usage::command_entries()};
    for (const CommandTable table : tables)
      for (const CommandEntry& e : table) {
        by_name.emplace(e.name, entries.size());  // a name listed twice keeps its first entry (the test says so)
        entries.push_back(e);
      }
  }
};

const Commands& commands() {
  static const Commands all;
  return all;
}

asio::awaitable<void> run_async(CommandEntry::AsyncFn body, Call call, std::shared_ptr<AppCore> app,
                                std::string_view name) {
  Outcome outcome = err("command ended without a reply");
  try {
    // The call lives in this frame until the reply, so the arguments may refer to its payload.
    const Args args(name, call.payload);
    outcome = co_await body(args, std::move(app));
  } catch (const std::exception& e) {
    outcome = err(e.what());
  } catch (...) {
    outcome = err("command failed");
  }
  call.responder.reply(outcome);
}

}  // namespace

std::optional<std::size_t> match_command(std::string_view name) {
  const auto& all = commands();
  const auto it = all.by_name.find(name);
  if (it == all.by_name.end()) return std::nullopt;
  return it->second;
}

const CommandEntry& command_info(std::size_t index) { return commands().entries.at(index); }
std::size_t command_count() { return commands().entries.size(); }

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool invoke_handler(Call call, const std::shared_ptr<AppCore>& app) {
  const auto index = match_command(call.command);
  if (!index) {
    // The call's reply channel travels with it, so the refusal the shell owes is sent from here.
    call.responder.reject(command_not_found(call.command));
    return false;
  }
  const CommandEntry& entry = command_info(*index);
  if (entry.mode == CommandMode::Sync) {
    Outcome outcome = err("command failed");
    try {
      outcome = entry.sync(Args(entry.name, call.payload), *app);
    } catch (const std::exception& e) {
      outcome = err(e.what());
    } catch (...) {
    }
    call.responder.reply(outcome);
    return true;
  }
  asio::co_spawn(runtime_executor(), run_async(entry.async, std::move(call), app, entry.name), asio::detached);
  return true;
}

void setup(AppCore& app) {
  app.state.manage(std::make_shared<session::SessionManager>());
  app.state.manage(std::make_shared<sftp::SftpManager>());
}

}  // namespace korvalin
