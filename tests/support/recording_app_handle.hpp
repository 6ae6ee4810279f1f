#pragma once
// An application handle for tests: records what the bodies ask of the application and lets tests wait for it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"

namespace korvalin {

// Keeps every emitted event; lets tests wait for them.
class RecordingAppHandle : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;  // JSON text
  };

  void emit(std::string_view event, std::string payload_json) override;
  void focus_main_window() override;
  // Answers the scripted image (none by default) and counts the reads.
  void read_clipboard_image(ClipboardImageDone done) override;
  // Records the path and answers at once: success, or the error set with fail_open_path.
  void open_path(const std::string& path, std::function<void(Status)> done) override;

  std::vector<Event> events() const;
  std::vector<std::string> opened_paths() const;
  void fail_open_path(std::optional<std::string> error);
  int focus_requests() const;
  void set_clipboard_image(std::optional<ClipboardImage> image);
  int clipboard_reads() const;

  // Waits until `pred` holds over the recorded events or the timeout passes; returns whether it held.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  int focus_ = 0;
  std::optional<ClipboardImage> clipboard_;
  int clipboard_reads_ = 0;
  std::vector<std::string> opened_;
  std::optional<std::string> open_error_;
};

}  // namespace korvalin
