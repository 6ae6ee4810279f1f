/*
 * Meters output with running totals of emitted and acknowledged bytes and lines, whose differences
 * are what is outstanding. Emitting raises the totals and may start a pause; acknowledging,
 * releasing or unmetering may end it, which wakes both blocked threads and the stored waiter. The
 * totals, the pause and the waiter share one lock. A waiter is taken out under it but run after it
 * is released, so it may call back in.
 */
#include "session/output_flow.hpp"

#include <algorithm>
#include <utility>

namespace korvalin::session {
namespace {

std::mutex g_marks_mu;
FlowMarks g_marks;

}  // namespace

FlowMarks OutputFlow::default_marks() {
  std::lock_guard lk(g_marks_mu);
  return g_marks;
}

void OutputFlow::set_default_marks(FlowMarks marks) {
  std::lock_guard lk(g_marks_mu);
  g_marks = marks;
}

std::uint64_t count_lines(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), std::uint8_t{'\n'}));
}

void OutputFlow::emitted(std::uint64_t n, std::uint64_t lines) {
  std::lock_guard lk(mu_);
  emitted_bytes_ += n;
  if (lines > 0) {
    emitted_lines_ += lines;
    // Pieces of 100 bytes with 3 lines and 50 bytes with 2 leave the marks {100, 3} and {150, 5}.
    line_marks_.push_back({emitted_bytes_, emitted_lines_});
  }
  if (unmetered_) return;
  if (emitted_bytes_ - acked_bytes_ >= marks_.high || emitted_lines_ - acked_lines_ >= marks_.high_lines) {
    paused_ = true;
  }
}

OutputFlow::Waiter OutputFlow::resume_locked() {
  if (!paused_) return nullptr;
  if (!unmetered_ && (emitted_bytes_ - acked_bytes_ > marks_.low || emitted_lines_ - acked_lines_ > marks_.low_lines)) {
    return nullptr;
  }
  paused_ = false;
  open_cv_.notify_all();
  return std::exchange(waiter_, nullptr);
}

void OutputFlow::take_all_locked() {
  acked_bytes_ = emitted_bytes_;
  acked_lines_ = emitted_lines_;
  line_marks_.clear();
}

void OutputFlow::acknowledge(std::uint64_t n) {
  Waiter wake;
  {
    std::lock_guard lk(mu_);
    // Comparing with the difference cannot overflow for a huge n, and it keeps acked_bytes_ from
    // passing emitted_bytes_, which would wrap the unsigned subtractions.
    if (n >= emitted_bytes_ - acked_bytes_) {
      take_all_locked();
    } else {
      acked_bytes_ += n;
      // With marks {100, 3} and {150, 5}, 120 acknowledged bytes pass only the first, so 2 lines
      // stay outstanding.
      while (!line_marks_.empty() && line_marks_.front().end_byte <= acked_bytes_) {
        acked_lines_ = line_marks_.front().end_line;
        line_marks_.pop_front();
      }
    }
    wake = resume_locked();
  }
  if (wake) wake({});
}

void OutputFlow::release() {
  Waiter wake;
  {
    std::lock_guard lk(mu_);
    take_all_locked();
    wake = resume_locked();
  }
  if (wake) wake({});
}

void OutputFlow::unmeter() {
  Waiter wake;
  {
    std::lock_guard lk(mu_);
    unmetered_ = true;
    wake = resume_locked();
  }
  if (wake) wake({});
}

bool OutputFlow::paused() const {
  std::lock_guard lk(mu_);
  return paused_;
}

std::uint64_t OutputFlow::outstanding() const {
  std::lock_guard lk(mu_);
  return emitted_bytes_ - acked_bytes_;
}

std::uint64_t OutputFlow::outstanding_lines() const {
  std::lock_guard lk(mu_);
  return emitted_lines_ - acked_lines_;
}

void OutputFlow::wait_open() {
  std::unique_lock lk(mu_);
  open_cv_.wait(lk, [&] { return !paused_; });
}

std::uint64_t OutputFlow::arm(Waiter waiter) {
  std::unique_lock lk(mu_);
  if (!paused_) {
    lk.unlock();
    waiter({});
    return 0;
  }
  Waiter previous = std::exchange(waiter_, std::move(waiter));
  const std::uint64_t id = waiter_id_ = next_id_++;
  lk.unlock();
  if (previous) previous(asio::error::operation_aborted);
  return id;
}

void OutputFlow::cancel(std::uint64_t id) {
  Waiter w;
  {
    std::lock_guard lk(mu_);
    // The waiter may have run already or been replaced; a late cancel must not abort its
    // successor.
    if (id != waiter_id_ || !waiter_) return;
    w = std::exchange(waiter_, nullptr);
  }
  w(asio::error::operation_aborted);
}

}  // namespace korvalin::session
