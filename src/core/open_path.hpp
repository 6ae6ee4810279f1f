/*
 * Turns a callback-style call into an awaitable one. The callback puts its answer into a one-slot
 * channel and the coroutine waits on that channel, so the callback may run on another thread or
 * before the wait begins.
 */
#pragma once
// Awaiting AppHandle::open_path from a command body: resumes on the body's own executor.
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/app_handle.hpp"

namespace korvalin {

inline asio::awaitable<Status> open_path(AppHandle& app, const std::string& path) {
  using Answer = asio::experimental::concurrent_channel<void(asio::error_code, bool, std::string)>;
  // Shared with the callback, so the channel still exists if the answer comes after this frame is
  // gone.
  auto answer = std::make_shared<Answer>(co_await asio::this_coro::executor, 1);
  app.open_path(path, [answer](Status st) {
    answer->try_send(asio::error_code{}, st.ok(), st.ok() ? std::string() : st.error());
  });
  auto [ec, opened, error] = co_await answer->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return err("not available");
  if (!opened) co_return err(std::move(error));
  co_return ok_status();
}

}  // namespace korvalin
