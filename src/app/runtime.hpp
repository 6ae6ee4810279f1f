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
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace korvalin {

asio::io_context& runtime();
inline asio::any_io_executor runtime_executor() { return runtime().get_executor(); }
bool runtime_started();

// Runs a job on a blocking-pool thread; a thread is added whenever none is idle.
void post_blocking(std::function<void()> job);

namespace detail {

template <class R, class F>
asio::awaitable<R> run_blocking_shared(std::shared_ptr<F> f) {
  auto ex = co_await asio::this_coro::executor;
  auto result = std::make_shared<std::optional<R>>();
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      [ex, result, f](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        post_blocking([ex, h, result, f]() {
          std::exception_ptr e;
          try {
            result->emplace((*f)());
          } catch (...) {
            e = std::current_exception();
          }
          asio::post(ex, [h, e]() { (*h)(e); });
        });
      },
      asio::use_awaitable);
  co_return std::move(**result);
}

template <class F>
asio::awaitable<void> run_blocking_shared_void(std::shared_ptr<F> f) {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      [ex, f](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        post_blocking([ex, h, f]() {
          std::exception_ptr e;
          try {
            (*f)();
          } catch (...) {
            e = std::current_exception();
          }
          asio::post(ex, [h, e]() { (*h)(e); });
        });
      },
      asio::use_awaitable);
}

}  // namespace detail

// Awaits `f()` run on the blocking pool; resumes on the awaiting coroutine's executor. Exceptions propagate.
// A plain function: the callable is moved to the heap here, never handed to a coroutine by value, because GCC 12
// destroys a non-trivial temporary in a co_await expression twice. Callers pass a named callable (std::move(f))
// when it owns anything.
template <class F>
auto run_blocking(F&& f) -> asio::awaitable<std::invoke_result_t<std::decay_t<F>&>> {
  using Fn = std::decay_t<F>;
  using R = std::invoke_result_t<Fn&>;
  auto shared = std::make_shared<Fn>(std::forward<F>(f));
  if constexpr (std::is_void_v<R>) {
    return detail::run_blocking_shared_void<Fn>(std::move(shared));
  } else {
    return detail::run_blocking_shared<R, Fn>(std::move(shared));
  }
}

}  // namespace korvalin
