#pragma once
// What command bodies reach of the application: events to the page and the main window. The shell implements it;
// tests use RecordingAppHandle (tests/support/recording_app_handle.hpp).
#include <cstdint>
#include <functional>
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

}  // namespace korvalin
