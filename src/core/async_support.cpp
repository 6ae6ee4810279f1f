#include "core/async_support.hpp"

namespace korvalin {

asio::awaitable<void> throw_if_cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) throw asio::system_error(asio::error::operation_aborted);
}

asio::awaitable<void> WakeSignal::wait() {
  co_await timer_.async_wait(use_tuple);
  co_await throw_if_cancelled();
}

}  // namespace korvalin
