#pragma once
// One FIFO from any thread to the GTK main thread, for replies, events and window requests alike, so that what
// one thread sends arrives in the order it was sent. Consecutive events are delivered to the page in one batch.
//
// Events come at most one batch per `spacing` (a frame): an event after a quiet spell goes at the next idle moment
// (a lone keystroke's echo waits for nothing), while events that follow a delivery within the spacing wait for its
// end and go together. Every call of the page costs both processes far more than the bytes it carries, and the page
// draws at most once a frame anyway. After the page's input (`expect_echo`) the next events go at once too, so an
// echo never waits for the spacing however fast keys come. A job (a reply, a window request) is never held: it runs
// at the next idle moment, after the events queued before it.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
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

  static constexpr std::chrono::microseconds kFrame{16'000};

  explicit MainQueue(BatchSink sink, std::chrono::microseconds spacing = kFrame)
      : sink_(std::move(sink)), spacing_us_(spacing.count()) {}
  ~MainQueue();  // main thread
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(Job job);
  void post_event(std::string name, std::string payload_json);
  // The page sent input to a session: the events that come next (its echo among them) go without waiting.
  void expect_echo();

  // Runs everything queued so far, in order (main thread).
  void drain();

 private:
  struct Item {
    Job job;  // empty for an event
    PageEvent event;
  };
  void push(Item item);
  void schedule(unsigned delay_ms);

  BatchSink sink_;
  const std::int64_t spacing_us_;
  std::mutex mu_;
  std::deque<Item> items_;
  bool scheduled_ = false;      // a drain is due (at the next idle moment, or when the spacing ends)
  bool scheduled_now_ = false;  // a drain is due at the next idle moment
  bool echo_expected_ = false;  // input went out since the last batch
  std::int64_t last_events_us_ = std::numeric_limits<std::int64_t>::min() / 2;  // when the last batch went
};

}  // namespace korvalin::shell
