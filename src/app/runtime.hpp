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

// Runs a job on a blocking-pool thread; a thread is added whenever none is idle.
void post_blocking(std::function<void()> job);

// Awaits `f()` run on the blocking pool; resumes on the awaiting coroutine's executor. Exceptions propagate.
// Only for callables that own nothing (e.g. capture references): GCC 12 destroys a coroutine argument of a closure
// type that owns memory twice. For the same reason the initiation closure below is named before the co_await: as a
// temporary inside the co_await expression it would be destroyed twice (with the shared result it holds).
template <class F>
auto run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto ex = co_await asio::this_coro::executor;
  if constexpr (std::is_void_v<R>) {
    auto initiation = [ex, f = std::move(f)](auto handler) mutable {
      auto h = std::make_shared<decltype(handler)>(std::move(handler));
      post_blocking([ex, h, f = std::move(f)]() mutable {
        std::exception_ptr e;
        try {
          f();
        } catch (...) {
          e = std::current_exception();
        }
        asio::post(ex, [h, e]() mutable { (*h)(e); });
      });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(std::move(initiation),
                                                                                          asio::use_awaitable);
  } else {
    auto result = std::make_shared<std::optional<R>>();
    auto initiation = [ex, result, f = std::move(f)](auto handler) mutable {
      auto h = std::make_shared<decltype(handler)>(std::move(handler));
      post_blocking([ex, h, result, f = std::move(f)]() mutable {
        std::exception_ptr e;
        try {
          result->emplace(f());
        } catch (...) {
          e = std::current_exception();
        }
        asio::post(ex, [h, e]() mutable { (*h)(e); });
      });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(std::move(initiation),
                                                                                          asio::use_awaitable);
    co_return std::move(**result);
  }
}

}  // namespace korvalin
