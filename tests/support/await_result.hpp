#pragma once
// Runs a coroutine on the program's runtime and waits for its result, for tests that call asynchronous code.
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/runtime.hpp"

namespace korvalin::testing {

template <class T>
asio::awaitable<std::optional<T>> boxed_for_test(asio::awaitable<T> work) {
  co_return co_await std::move(work);
}

template <class T>
T await_result(asio::awaitable<T> work) {
  return std::move(*asio::co_spawn(runtime_executor(), boxed_for_test(std::move(work)), asio::use_future).get());
}

}  // namespace korvalin::testing
