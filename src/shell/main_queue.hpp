#pragma once
// One FIFO from any thread to the GTK main thread, for replies, events and window requests alike, so that what
// one thread sends arrives in the order it was sent. Consecutive events are delivered to the page in one batch.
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

// The batch that hands `events` to the page's listeners, in order: one JSON array of each event's name followed by
// its payload, the payloads' JSON texts embedded as they are (each must be one complete JSON value). The page takes
// it as data, never as script source: WebKit keeps the source of every script it evaluates for a while, so output
// delivered as scripts would stay in the web process long after it was drawn.
std::string event_batch(const std::vector<PageEvent>& events);

class MainQueue {
 public:
  using Job = std::function<void()>;
  using BatchSink = std::function<void(std::string batch)>;  // hands an event batch to the page (main thread)

  explicit MainQueue(BatchSink sink) : sink_(std::move(sink)) {}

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

  BatchSink sink_;
  std::mutex mu_;
  std::deque<Item> items_;
  bool scheduled_ = false;
};

}  // namespace korvalin::shell
