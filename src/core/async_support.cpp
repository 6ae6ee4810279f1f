#include "core/async_support.hpp"

#include <algorithm>

namespace korvalin {

asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throw asio::system_error(asio::error::operation_aborted);
}

void WakeSignal::notify_all() {
  if (waiters_.empty()) return;
  asio::post(ex_, [waiters = std::exchange(waiters_, {})] {
    for (const auto& w : waiters) w.resume({});
  });
}

void WakeSignal::resume_now() {
  // Taken out first: a waiter that runs here may wait again.
  const auto waiters = std::exchange(waiters_, {});
  for (const auto& w : waiters) w.resume({});
}

void WakeSignal::cancel(std::uint64_t id) {
  const auto it = std::find_if(waiters_.begin(), waiters_.end(), [id](const Waiter& w) { return w.id == id; });
  if (it == waiters_.end()) return;  // already resumed; the wait sees the cancellation afterwards
  asio::post(ex_, [resume = std::move(it->resume)] { resume(asio::error::operation_aborted); });
  waiters_.erase(it);
}

asio::awaitable<void> WakeSignal::wait() {
  auto initiate = [this](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    const std::uint64_t id = next_id_++;
    waiters_.push_back({id, [shared](asio::error_code ec) { std::move (*shared)(ec); }});
    // The cancellation arrives on the strand (on_executor delivers it there).
    if (slot.is_connected()) slot.assign([this, id](asio::cancellation_type) { cancel(id); });
  };
  co_await asio::async_initiate<decltype(use_tuple), void(asio::error_code)>(std::move(initiate), use_tuple);
  co_await throw_if_cancelled();
}

}  // namespace korvalin
