#pragma once
// Drives the dispatcher the way the shell does and waits for the one reply.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"

namespace korvalin::testing {

struct CallResult {
  bool handled = false;  // false: not a program command
  Reply reply;
  int replies = 0;       // how many replies the call produced (must be 1 when handled)
};

// Parses `json_payload` (or sends a bytes payload when it is nullopt) and waits up to `timeout` for the reply.
CallResult dispatch(const std::shared_ptr<AppCore>& app, const std::string& command,
                    const std::optional<std::string>& json_payload,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// An application core with a recording handle and both registries, as after setup.
std::shared_ptr<AppCore> make_app_core();
std::shared_ptr<RecordingAppHandle> recording_handle(const std::shared_ptr<AppCore>& app);

}  // namespace korvalin::testing
