#pragma once
// What command bodies reach of the application: events to the page and the main window. The shell implements it;
// tests use RecordingAppHandle.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Broadcasts an event to every page. Callable from any thread; events of one thread arrive in the order they
  // were emitted. A failed emit is dropped.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Un-minimises the window "main" and gives it the focus, if it exists. Failures are ignored.
  virtual void focus_main_window() = 0;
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

  std::vector<Event> events() const;
  int focus_requests() const;

  // Waits until `pred` holds over the recorded events or the timeout passes; returns whether it held.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  int focus_ = 0;
};

}  // namespace korvalin
