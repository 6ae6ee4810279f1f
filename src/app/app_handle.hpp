#pragma once
// What command bodies reach of the application: events to the page and the main window. The shell implements it;
// tests use RecordingAppHandle.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvalin {

// An image read from the system clipboard: 4 bytes per pixel (red, green, blue, alpha), rows top down with no gap.
struct ClipboardImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Broadcasts an event to every page. Callable from any thread; events of one thread arrive in the order they
  // were emitted. A failed emit is dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Un-minimises the window "main" and gives it the focus, if it exists. Failures are ignored.
  virtual void focus_main_window() = 0;

  // Reads the image on the system clipboard and calls `done` once, on any thread, with it or with nothing (no
  // image, or any failure). Handles without a clipboard answer nothing.
  using ClipboardImageDone = std::function<void(std::optional<ClipboardImage>)>;
  virtual void read_clipboard_image(ClipboardImageDone done);

  // Opens a local file with the desktop's default application for its type, never through a shell. `done` runs
  // exactly once, on any thread, with the opener's error text on failure. Handles without a desktop answer
  // "not available".
  virtual void open_path(const std::string& path, std::function<void(Status)> done);
};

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
