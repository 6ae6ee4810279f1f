#pragma once
// One running instance per user: the first launch listens on a Unix socket in a private per-user folder; a later
// launch hands its arguments and working folder over that socket and ends. Only peers of our own user are heard,
// and every message is capped in size and in the time it may take to arrive.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace korvalin::platform {

// What a later launch hands to the running instance.
struct LaunchMessage {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

inline constexpr std::size_t kMaxLaunchMessage = 64 * 1024;

// Wire form: a 4-byte big-endian length, then that many bytes of JSON {"args": [...], "cwd": "..."}.
std::string encode_launch_message(const LaunchMessage& msg);
// Reads the JSON part of one message.
Result<LaunchMessage> decode_launch_payload(std::string_view payload);

// $XDG_RUNTIME_DIR/korvalin, or /tmp/korvalin-<uid> without it.
std::filesystem::path instance_dir();

// Creates the folder (0700) or accepts an existing one only when it is a real folder (not a symlink) owned by
// this user, tightening its mode to 0700.
Status prepare_private_dir(const std::filesystem::path& dir);

struct ListenerLimits {
  std::size_t max_message = kMaxLaunchMessage;
  std::chrono::milliseconds read_timeout{2000};
};

// Accepts launch messages on a listening socket, one connection at a time, on a thread of its own.
class LaunchListener {
 public:
  using Handler = std::function<void(LaunchMessage)>;  // runs on the listener thread

  // Binds and listens at `socket_path` (an old socket file there is replaced).
  static Result<std::unique_ptr<LaunchListener>> listen(const std::filesystem::path& socket_path,
                                                        ListenerLimits limits = {});
  ~LaunchListener();
  LaunchListener(const LaunchListener&) = delete;
  LaunchListener& operator=(const LaunchListener&) = delete;

  void serve(Handler handler);

 private:
  LaunchListener(int fd, int wake_fd, std::filesystem::path path, ListenerLimits limits);
  void loop();
  void serve_connection(int conn);

  int fd_;
  int wake_fd_;
  std::filesystem::path path_;
  ListenerLimits limits_;
  Handler handler_;
  std::thread thread_;
};

// Connects to a listener and hands `msg` over; succeeds once the listener has acknowledged it.
Status send_launch_message(const std::filesystem::path& socket_path, const LaunchMessage& msg,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The outcome of starting: this process is the running instance, it has handed its launch over, or an instance
// runs but did not take the launch.
struct HandedOver {};
struct HandOverFailed {
  std::string error;
};
struct Primary {
  std::unique_ptr<LaunchListener> listener;
  int lock_fd = -1;  // held for the life of the process
};
using InstanceRole = std::variant<Primary, HandedOver, HandOverFailed>;

// Takes the per-user instance lock in `dir`; on success listens there, else hands `msg` to the holder. An error
// means the mechanism itself is unavailable (the folder or the lock).
// `hand_over_window` bounds how long a later launch keeps trying to reach the holder.
Result<InstanceRole> acquire_instance(const std::filesystem::path& dir, const LaunchMessage& msg,
                                      std::chrono::milliseconds hand_over_window = std::chrono::seconds(5));

}  // namespace korvalin::platform
