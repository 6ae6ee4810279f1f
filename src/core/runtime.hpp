#pragma once
// The process-wide asynchronous runtime: an Asio io_context run by a pool of worker threads (one per core, at
// least two), created on first use and kept until the process ends; and an elastic blocking pool for file I/O,
// waits and scans, so a long wait never starves the workers or other blocking jobs.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace korvalin {

asio::io_context& runtime();
inline asio::any_io_executor runtime_executor() { return runtime().get_executor(); }
// How many worker threads run the runtime.
unsigned runtime_worker_count();

// Runs a job on a blocking-pool thread; a thread is added whenever none is idle.
void post_blocking(std::function<void()> job);

// Running a blocking job from a coroutine: run_blocking waits for the job's end, abandonable_blocking lets a
// cancelled caller walk away. The callable may own memory (capture strings, shared pointers): it is moved into the
// pool's job by a plain statement and destroyed there, once, before the caller resumes. What GCC 12 gets wrong is a
// temporary with a non-trivial destructor (an owning lambda) inside a co_await expression, which it destroys
// twice; so nothing here, and no caller, builds one there: name it first and pass it with std::move.
namespace detail {

template <class R>
struct BlockingOutcome {
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
};

template <class R>
using BlockingChannel =
    asio::experimental::concurrent_channel<void(asio::error_code, std::shared_ptr<BlockingOutcome<R>>)>;

// Posts `f` to the blocking pool; its outcome arrives on the returned channel after the callable is gone.
template <class R, class F>
std::shared_ptr<BlockingChannel<R>> start_blocking(const asio::any_io_executor& ex, F f) {
  auto chan = std::make_shared<BlockingChannel<R>>(ex, 1);
  post_blocking([chan, f = std::move(f)]() mutable {
    auto out = std::make_shared<BlockingOutcome<R>>();
    {
      F job = std::move(f);
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          out->value.emplace(true);
        } else {
          out->value.emplace(job());
        }
      } catch (...) {
        out->error = std::current_exception();
      }
    }
    chan->try_send(asio::error_code{}, std::move(out));
  });
  return chan;
}

template <class R>
R take_outcome(BlockingOutcome<R>& out) {
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<R>) return std::move(*out.value);
}

}  // namespace detail

// Awaits `f()` run on the blocking pool; resumes on the awaiting coroutine's executor. Exceptions propagate.
// Cancelling the caller does not end the wait: the job may use what the caller holds (e.g. captures references).
template <class F>
auto run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  const auto ex = co_await asio::this_coro::executor;
  auto chan = detail::start_blocking<R>(ex, std::move(f));
  const asio::cancellation_slot none;  // deaf to the caller's cancellation
  auto [ec, out] = co_await chan->async_receive(
      asio::bind_cancellation_slot(none, asio::experimental::as_tuple(asio::use_awaitable)));
  if (ec || !out) throw asio::system_error(ec ? ec : asio::error::operation_aborted);
  co_return detail::take_outcome<R>(*out);
}

// Runs `f` on the blocking pool. A cancelled caller stops waiting at once (operation_aborted); the job still runs
// to its end and its result is dropped, so `f` must own what it uses. For calls that cannot be interrupted (name
// lookup, the secret store).
template <class F>
auto abandonable_blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  const auto ex = co_await asio::this_coro::executor;
  auto chan = detail::start_blocking<R>(ex, std::move(f));
  auto [ec, out] = co_await chan->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec || !out) throw asio::system_error(asio::error::operation_aborted);  // only a cancelled wait ends so
  co_return detail::take_outcome<R>(*out);
}

}  // namespace korvalin
