#pragma once
// One FIFO from any thread to the GTK main thread, for replies, events and window requests alike, so that what
// one thread sends arrives in the order it was sent. Consecutive events are delivered to the page in one script.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::shell {

struct PageEvent {
  std::string name;
  std::string payload_json;
};

// The script that hands `events` to the page's listeners, in order.
std::string emit_script(const std::vector<PageEvent>& events);

class MainQueue {
 public:
  using Job = std::function<void()>;
  using ScriptSink = std::function<void(std::string script)>;  // runs a script in the page (main thread)

  explicit MainQueue(ScriptSink sink) : sink_(std::move(sink)) {}

  void post(Job job);
  void post_event(std::string name, std::string payload_json);

  // Runs everything queued so far, in order (main thread).
  void drain();

 private:
  struct Item {
    Job job;  // empty for an event
    PageEvent event;
  };
  void push(Item item);

  ScriptSink sink_;
  std::mutex mu_;
  std::deque<Item> items_;
  bool scheduled_ = false;
};

}  // namespace korvalin::shell
