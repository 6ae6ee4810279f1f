#include "shell/main_queue.hpp"

#include <glib.h>

#include "core/outcome.hpp"

namespace korvalin::shell {
namespace {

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

void MainQueue::post(Job job) { push(Item{std::move(job), {}}); }

void MainQueue::post_event(std::string name, std::string payload_json) {
  push(Item{nullptr, PageEvent{std::move(name), std::move(payload_json)}});
}

void MainQueue::push(Item item) {
  bool schedule = false;
  {
    std::lock_guard lk(mu_);
    items_.push_back(std::move(item));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<MainQueue*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void MainQueue::drain() {
  std::deque<Item> items;
  {
    std::lock_guard lk(mu_);
    items.swap(items_);
    scheduled_ = false;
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
