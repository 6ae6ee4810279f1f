#pragma once
// Drives the dispatcher the way the shell does and collects every reply of a call.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "support/recording_app_handle.hpp"

namespace korvalin::testing {

struct CallResult {
  bool handled = false;  // false: not a program command
  Reply reply;
  int replies = 0;  // how many replies the call produced (must be 1 when handled)
};

// Hands out one reply sink and counts what arrives through it until every copy of it is gone.
class ReplyCollector {
 public:
  ReplyCollector();
  // The call's reply channel; call once.
  Responder::Sink sink();
  // Waits up to `timeout` for the channel's end; `handled` is left false.
  CallResult wait(std::chrono::milliseconds timeout);

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    int replies = 0;
    bool channel_gone = false;
    Reply reply;
  };
  struct ChannelGuard;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<ChannelGuard> guard_;
};

// Parses `json_payload` (or sends a bytes payload when it is nullopt) and waits up to `timeout` until the call's
// reply channel is gone (every copy of its sink destroyed), so a second reply through it is counted too.
CallResult dispatch(const std::shared_ptr<AppCore>& app, const std::string& command,
                    const std::optional<std::string>& json_payload,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// An application core with a recording handle and both registries, as after setup.
std::shared_ptr<AppCore> make_app_core();
std::shared_ptr<RecordingAppHandle> recording_handle(const std::shared_ptr<AppCore>& app);

}  // namespace korvalin::testing
