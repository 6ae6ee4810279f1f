#include "shell/main_queue.hpp"

#include <glib.h>

#include "core/outcome.hpp"

namespace korvalin::shell {
namespace {

constexpr std::size_t kMaxScript = 256 * 1024;

std::string js_string(std::string_view text) { return to_json_text(OutJson(std::string(text))); }

}  // namespace

std::string emit_script(const std::vector<PageEvent>& events) {
  std::string s = "(()=>{const k=window.__KORVALIN__;if(!k)return;";
  for (const auto& e : events) {
    s += "k.__emit(";
    s += js_string(e.name);
    s += ',';
    s += js_string(e.payload_json);
    s += ");";
  }
  s += "})();";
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
    sink_(emit_script(batch));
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
    if (batch_size >= kMaxScript) flush();
  }
  flush();
}

}  // namespace korvalin::shell
