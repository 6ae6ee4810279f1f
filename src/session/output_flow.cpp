#include "session/output_flow.hpp"

#include <atomic>
#include <utility>

namespace korvalin::session {
namespace {

std::atomic<std::uint64_t> g_high{FlowMarks{}.high};
std::atomic<std::uint64_t> g_low{FlowMarks{}.low};

}  // namespace

FlowMarks OutputFlow::default_marks() { return FlowMarks{g_high.load(), g_low.load()}; }

void OutputFlow::set_default_marks(FlowMarks marks) {
  g_high = marks.high;
  g_low = marks.low;
}

void OutputFlow::emitted(std::uint64_t n) {
  std::lock_guard lk(mu_);
  outstanding_ += n;
  if (!unmetered_ && outstanding_ >= marks_.high) paused_ = true;
}

OutputFlow::Waiter OutputFlow::resume_locked() {
  if (!paused_) return nullptr;
  if (!unmetered_ && outstanding_ > marks_.low) return nullptr;
  paused_ = false;
  open_cv_.notify_all();
  return std::exchange(waiter_, nullptr);
}

void OutputFlow::acknowledge(std::uint64_t n) {
  Waiter wake;
  {
    std::lock_guard lk(mu_);
    outstanding_ = n >= outstanding_ ? 0 : outstanding_ - n;
    wake = resume_locked();
  }
  if (wake) wake({});
}

void OutputFlow::release() {
  Waiter wake;
  {
    std::lock_guard lk(mu_);
    outstanding_ = 0;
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
  return outstanding_;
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
    if (id != waiter_id_ || !waiter_) return;
    w = std::exchange(waiter_, nullptr);
  }
  w(asio::error::operation_aborted);
}

}  // namespace korvalin::session
