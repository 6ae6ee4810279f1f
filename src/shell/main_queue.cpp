/*
 * Collects jobs and page events from any thread and works through them in one main-loop callback.
 * Both post functions go through push, which stores the item under the mutex and decides there
 * whether a GLib source has to be added. That source runs drain, which takes the whole deque at
 * once and processes it without the lock, joining neighbouring events through event_batch for the
 * sink. The schedule flags, the echo flag and the last delivery time are shared under the same
 * mutex.
 */
#include "shell/main_queue.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>

#include "core/outcome.hpp"

namespace korvalin::shell {
namespace {

// A soft limit on name and payload bytes: drain tests it after adding an event, so a batch can
// exceed it by up to one event.
constexpr std::size_t kMaxBatch = 256 * 1024;

}  // namespace

std::string event_batch(const std::vector<PageEvent>& events) {
  std::size_t size = 2;
  for (const auto& e : events) size += e.name.size() + e.payload_json.size() + 8;
  std::string s;
  s.reserve(size);
  s += '[';
  for (const auto& e : events) {
    if (s.size() > 1) s += ',';
    s += to_json_text(OutJson(e.name));
    s += ',';
    s += e.payload_json;
  }
  s += ']';
  return s;
}

MainQueue::~MainQueue() {
  // Pending sources hold a bare pointer to this queue, and an idle and a timeout source can be
  // pending together; each call removes one, so it repeats until none is left.
  while (g_source_remove_by_user_data(this)) {
  }
}

void MainQueue::post(Job job) { push(Item{std::move(job), {}}); }

void MainQueue::post_event(std::string name, std::string payload_json) {
  push(Item{nullptr, PageEvent{std::move(name), std::move(payload_json)}});
}

void MainQueue::push(Item item) {
  const bool job = static_cast<bool>(item.job);
  std::optional<unsigned> delay_ms;
  {
    std::lock_guard lk(mu_);
    items_.push_back(std::move(item));
    const bool urgent = job || echo_expected_;
    // A job arriving while a timeout is pending still gets its own idle source, because only
    // scheduled_now_ counts here; the later timeout then finds the queue empty or takes newer
    // items.
    if (urgent && !scheduled_now_) {
      delay_ms = 0;
    } else if (!urgent && !scheduled_) {
      const std::int64_t wait_us = last_events_us_ + spacing_us_ - g_get_monotonic_time();
      // Rounded up to whole milliseconds, so 15,001 us waits 16 ms; rounding down would deliver
      // before the spacing has ended.
      delay_ms = wait_us > 0 ? static_cast<unsigned>((wait_us + 999) / 1000) : 0;
    }
    if (delay_ms) {
      scheduled_ = true;
      scheduled_now_ = scheduled_now_ || *delay_ms == 0;
    }
  }
  if (delay_ms) schedule(*delay_ms);
}

void MainQueue::expect_echo() {
  std::lock_guard lk(mu_);
  echo_expected_ = true;
}

void MainQueue::schedule(unsigned delay_ms) {
  // A source that finds the queue already drained (an earlier one took its items) does nothing.
  const auto run = [](gpointer self) -> gboolean {
    static_cast<MainQueue*>(self)->drain();
    return G_SOURCE_REMOVE;
  };
  if (delay_ms == 0) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run, this, nullptr);
  } else {
    g_timeout_add_full(G_PRIORITY_DEFAULT, delay_ms, run, this, nullptr);
  }
}

void MainQueue::drain() {
  std::deque<Item> items;
  {
    std::lock_guard lk(mu_);
    // Swapping keeps the lock short and lets a job post to this queue without deadlocking; what it
    // posts waits for the next drain.
    items.swap(items_);
    scheduled_ = false;
    scheduled_now_ = false;
    if (std::any_of(items.begin(), items.end(), [](const Item& i) { return !i.job; })) {
      last_events_us_ = g_get_monotonic_time();
      echo_expected_ = false;
    }
  }
  std::vector<PageEvent> batch;
  std::size_t batch_size = 0;
  auto flush = [&] {
    if (batch.empty()) return;
    sink_(event_batch(batch));
    batch.clear();
    batch_size = 0;
  };
  for (auto& item : items) {
    if (item.job) {
      // Events queued before the job must reach the page first, so the open batch goes out even
      // when it is small.
      flush();
      try {
        item.job();
      } catch (...) {
        // A failed job must not take the ones queued after it down with it.
      }
      continue;
    }
    batch_size += item.event.name.size() + item.event.payload_json.size();
    batch.push_back(std::move(item.event));
    if (batch_size >= kMaxBatch) flush();
  }
  flush();
}

}  // namespace korvalin::shell
