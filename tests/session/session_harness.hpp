#pragma once
// Drives terminal sessions through the dispatcher, as the window does, and reads their events back.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "session/session_manager.hpp"
#include "support/recording_app_handle.hpp"

namespace korvalin::testing {

using Events = std::vector<RecordingAppHandle::Event>;

// The output of one session: its "ssh-data" payloads decoded and joined, in event order.
std::string output_of(const Events& events, const std::string& id);
// The decoded size of each "ssh-data" event of one session.
std::vector<std::size_t> block_sizes(const Events& events, const std::string& id);
// The reasons of the "ssh-closed" events of one session.
std::vector<std::string> closed_reasons(const Events& events, const std::string& id);
// Whether no "ssh-data" of the session follows its first "ssh-closed".
bool closed_comes_last(const Events& events, const std::string& id);

// The number that follows `tag` (e.g. "JOB=") in the output, looking past echoes of the typed command.
std::optional<int> number_after(const std::string& output, const std::string& tag);

// Alive and not a zombie.
bool process_alive(int pid);

class SessionDriver {
 public:
  explicit SessionDriver(std::shared_ptr<AppCore> app);

  // Calls local_connect with the params JSON; the session id, or the error text in `error`.
  std::optional<std::string> connect(const std::string& params_json, std::string* error = nullptr);
  // ssh_send of the text; the error text or "" on success.
  std::string type(const std::string& id, const std::string& text);
  std::string resize(const std::string& id, std::int64_t cols, std::int64_t rows);
  std::string disconnect(const std::string& id);

  bool wait_output(const std::string& id, const std::string& needle,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool wait_closed(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the registry no longer holds the id.
  bool wait_unregistered(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  std::string output(const std::string& id) const;
  std::vector<std::string> reasons(const std::string& id) const;
  Events events() const;

  session::SessionManager& manager() const;
  std::shared_ptr<AppCore> app() const { return app_; }

 private:
  std::shared_ptr<AppCore> app_;
  std::shared_ptr<RecordingAppHandle> handle_;
};

// Waits until `pid` is gone (or a zombie).
bool wait_process_gone(int pid, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace korvalin::testing
