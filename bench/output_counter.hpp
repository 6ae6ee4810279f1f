#pragma once
// The page stand-in the throughput benchmarks share: it takes one session's "ssh-data" events the way a page that
// keeps up does, counting the output bytes (the decoded size of each Base64 text) and keeping nothing else,
// acknowledging them at once once told where, and waking waiters on every event and on "ssh-closed". The rate
// counts from the first output that holds `marker` (all output when it is empty).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_handle.hpp"
#include "session/session_manager.hpp"
#include "util/base64.hpp"

namespace korvalin::bench {

using Clock = std::chrono::steady_clock;

struct Rate {
  std::uint64_t bytes = 0;
  double seconds = 0;
  double mib_per_s() const { return seconds > 0 ? static_cast<double>(bytes) / (1 << 20) / seconds : 0; }
};

class OutputCounter : public AppHandle {
 public:
  // Where acknowledgements go; unset, output is counted and never acknowledged.
  std::weak_ptr<session::SessionManager> acks;
  // Set before the session starts. The clock starts with the first output that holds it (the file's own text),
  // not with the echo of the typed command or the prompt: an interactive shell's start-up is no part of the rate.
  std::string marker;

  // Set before the session starts: `sample` runs on the emitting thread each time another `step` bytes arrived.
  void every(std::uint64_t step, std::function<void()> sample) {
    step_ = step;
    sample_ = std::move(sample);
  }

  // Output that came before the id was known is acknowledged now.
  void set_session(const std::string& id) {
    std::uint64_t owed = 0;
    {
      std::lock_guard lk(mu_);
      session_id_ = id;
      owed = std::exchange(unacked_, 0);
    }
    if (auto m = acks.lock()) m->acknowledge(id, owed);
  }

  void emit(std::string_view event, std::string payload) override {
    if (event == "ssh-data") {
      const auto at = payload.find("\"b64\":\"");
      const auto end = payload.rfind('"');
      if (at == std::string::npos || end <= at + 7) return;
      const std::size_t len = end - (at + 7);
      std::size_t pad = 0;
      while (pad < 2 && payload[end - 1 - pad] == '=') ++pad;
      const auto now = Clock::now();
      std::string id;
      std::uint64_t owed = 0;
      bool sample = false;
      {
        std::lock_guard lk(mu_);
        if (!started_) look_for_content(std::string_view(payload).substr(at + 7, len));
        if (started_ && content_bytes_ == 0) first_ = now;
        last_ = now;
        const std::size_t n = len / 4 * 3 - pad;
        bytes_ += n;
        if (started_) content_bytes_ += n;
        ++events_;
        unacked_ += n;
        if (sample_ && bytes_ >= next_sample_) {
          sample = true;
          next_sample_ += step_;
        }
        if (!session_id_.empty()) {
          id = session_id_;
          owed = std::exchange(unacked_, 0);
        }
      }
      // Woken after the lock is let go, so a waiter does not wake only to block on it again.
      cv_.notify_all();
      if (sample) sample_();
      if (!id.empty()) {
        if (auto m = acks.lock()) m->acknowledge(id, owed);
      }
    } else if (event == "ssh-closed") {
      {
        std::lock_guard lk(mu_);
        closed_ = true;
      }
      cv_.notify_all();
    }
  }
  void focus_main_window() override {}

  void wait_closed() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_; });
  }
  std::uint64_t events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  // Waits for an event after `seen`; false when none comes within the time.
  bool wait_event_after(std::uint64_t seen, std::chrono::milliseconds within) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, within, [&] { return events_ > seen || closed_; }) && !closed_;
  }
  // Waits until output holding `marker` came; false when none did within the time.
  bool wait_marker(std::chrono::milliseconds within) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, within, [&] { return started_ || closed_; }) && started_;
  }
  // Waits until output has been quiet for `quiet`.
  void wait_quiet(std::chrono::milliseconds quiet) {
    for (;;) {
      const auto seen = events();
      if (!wait_event_after(seen, quiet)) return;
    }
  }
  Rate rate() {
    std::lock_guard lk(mu_);
    return Rate{content_bytes_, std::chrono::duration<double>(last_ - first_).count()};
  }

 private:
  void look_for_content(std::string_view b64) {
    if (marker.empty()) {
      started_ = true;
      return;
    }
    auto bytes = base64_decode(b64);
    if (!bytes) return;
    seen_text_.append(bytes->begin(), bytes->end());
    if (seen_text_.find(marker) != std::string::npos) started_ = true;
    if (seen_text_.size() > marker.size()) seen_text_.erase(0, seen_text_.size() - marker.size());
  }

  bool started_ = false;
  std::uint64_t content_bytes_ = 0;
  std::string seen_text_;
  std::uint64_t step_ = 0;
  std::function<void()> sample_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t bytes_ = 0, events_ = 0, unacked_ = 0, next_sample_ = 0;
  std::string session_id_;
  Clock::time_point first_, last_;
  bool closed_ = false;
};

}  // namespace korvalin::bench
