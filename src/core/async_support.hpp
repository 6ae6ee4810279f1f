#pragma once
// Small pieces for the subsystems' coroutines (SSH, file transfers): a deadline raced against work, work run on
// another strand, and a wake-up signal for coroutines on one strand. The blocking jobs (run_blocking, and
// abandonable_blocking that a cancelled caller can walk away from) come with core/runtime.hpp, included here.
//
// GCC 12 destroys a lambda that is a temporary argument inside a co_await expression twice; such lambdas are
// always named first (`auto step = [...]{...}; co_await run(std::move(step));`). See core/runtime.hpp.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/runtime.hpp"

namespace korvalin {

using Clock = std::chrono::steady_clock;

// Completion token for awaiting an operation's error code as a value instead of an exception.
inline constexpr asio::experimental::as_tuple_t<asio::use_awaitable_t<>> use_tuple{};

// Throws operation_aborted when the awaiting coroutine has been cancelled; waits that end early use it to unwind.
asio::awaitable<void> throw_if_cancelled();

// Runs `work` on `ex` (a strand) and awaits it. Cancelling the caller cancels the work, but the cancellation is
// delivered on `ex`, where the work's own waits live, never from the caller's thread.
template <class T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> work) {
  co_return co_await std::move(work);
}

template <class T, class Executor>
asio::awaitable<T> on_executor(const Executor& ex, asio::awaitable<T> work) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  auto slot = state.slot();
  if (slot.is_connected()) {
    slot.assign([ex, signal](asio::cancellation_type type) { asio::post(ex, [signal, type] { signal->emit(type); }); });
  }
  // Boxed: the spawned result must be default-constructible.
  auto result = co_await asio::co_spawn(ex, boxed(std::move(work)),
                                        asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
  co_return std::move(*result);
}

// Runs `work` against a timer: the result, or nothing when `limit` passed first (the work is then cancelled and
// has unwound before this returns).
template <class T>
asio::awaitable<std::optional<T>> with_deadline(asio::awaitable<T> work, Clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto result = co_await (boxed(std::move(work)) || timer.async_wait(asio::use_awaitable));
  if (result.index() == 0) co_return std::move(*std::get<0>(result));
  co_return std::nullopt;
}

// Wakes every coroutine waiting on it. All use happens on one strand, so a wake cannot fall between a check and
// the wait that follows it.
class WakeSignal {
 public:
  explicit WakeSignal(asio::any_io_executor ex) : ex_(std::move(ex)) {}
  // The waiters run after the calling handler, together in one handler of the strand.
  void notify_all();
  // The waiters run now, inside this call, each until its next wait. Only where the caller's own work is done
  // and its state settled (the end of a drive round): a waiter resumed here goes on without a hop to another
  // thread, which is what a keystroke's echo waits for.
  void resume_now();
  // Returns at the next notify; throws operation_aborted when the waiting coroutine was cancelled.
  asio::awaitable<void> wait();

 private:
  struct Waiter {
    std::uint64_t id;
    std::function<void(asio::error_code)> resume;
  };
  void cancel(std::uint64_t id);

  asio::any_io_executor ex_;
  std::vector<Waiter> waiters_;
  std::uint64_t next_id_ = 1;
};

}  // namespace korvalin
