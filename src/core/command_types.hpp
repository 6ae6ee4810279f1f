#pragma once
// What a command is, for the subsystem that owns it: its name, its mode, and one function that reads the call's
// arguments and runs the body. Each subsystem lists its commands in one table (`command_entries()` in its
// commands.hpp); the dispatcher only collects the tables, so a command is declared once, where its body lives.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/app_handle.hpp"
#include "core/managed_state.hpp"
#include "core/outcome.hpp"

namespace korvalin {

using AppPtr = std::shared_ptr<AppHandle>;
using Task = asio::awaitable<Outcome>;

// A raw bytes payload: the shell knows it, no argument accepts it.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};
using Payload = std::variant<Json, BytesPayload>;

// What the dispatcher reaches of the application: the handle for events and the managed registries.
struct AppCore {
  std::shared_ptr<AppHandle> handle;
  ManagedState state;
};

// Reads the arguments of one call; every refusal is already wrapped in the invalid-args text. Refers to the
// call's payload, which the dispatcher keeps alive until the body has replied.
class Args {
 public:
  Args(std::string_view command, const Payload& payload) : command_(command), payload_(&payload) {}

  // The value under `key`; nullptr when the key is missing (or the payload is not an object) and `optional`.
  Result<const Json*> value(std::string_view key, bool optional = false) const;

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint16_t> u16(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  // Absent or null is none; any other value that is not a string is refused.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // A record: the raw value, read by the body with the record's own rules.
  Result<Json> record(std::string_view key) const;

 private:
  template <class T>
  Result<T> typed(std::string_view key, Result<T> (*reader)(const Json&)) const;
  Error refuse(std::string_view key, std::string_view message) const;

  std::string_view command_;
  const Payload* payload_;
};

enum class CommandMode { Sync, Async };

// One command. A synchronous one runs on the calling (main) thread, an asynchronous one as a task on the runtime;
// exactly one of the two functions is set, matching `mode`. Args and AppCore pointer arrive by value: the
// asynchronous function is a coroutine (no reference parameters there).
struct CommandEntry {
  using SyncFn = Outcome (*)(const Args&, AppCore&);
  using AsyncFn = Task (*)(Args, std::shared_ptr<AppCore>);

  std::string_view name;
  CommandMode mode;
  SyncFn sync = nullptr;
  AsyncFn async = nullptr;

  static constexpr CommandEntry synchronous(std::string_view name, SyncFn fn) {
    return {name, CommandMode::Sync, fn, nullptr};
  }
  static constexpr CommandEntry asynchronous(std::string_view name, AsyncFn fn) {
    return {name, CommandMode::Async, nullptr, fn};
  }
};

using CommandTable = std::span<const CommandEntry>;

// Reads one argument into `var`, or returns the refusal (KV_CO_ARG: co_returns it, inside a coroutine).
#define KV_ARG(var, expr)                                     \
  auto var##_read = (expr);                                   \
  if (!var##_read) return std::move(var##_read).take_error(); \
  auto var = std::move(var##_read).value()  // NOLINT(bugprone-macro-parentheses): a declared name takes none

#define KV_CO_ARG(var, expr)                                     \
  auto var##_read = (expr);                                      \
  if (!var##_read) co_return std::move(var##_read).take_error(); \
  auto var = std::move(var##_read).value()  // NOLINT(bugprone-macro-parentheses): a declared name takes none

}  // namespace korvalin
