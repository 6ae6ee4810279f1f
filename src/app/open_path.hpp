/*
 * Turns the callback form of AppHandle::open_path into an awaitable, carrying the Status through a
 * shared slot while the handler itself completes with no value.
 */
#pragma once
// Awaiting AppHandle::open_path from a command body: resumes on the body's own executor.
#include <memory>
#include <string>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/app_handle.hpp"

namespace korvalin {

inline asio::awaitable<Status> open_path(AppHandle& app, const std::string& path) {
  auto ex = co_await asio::this_coro::executor;
  auto result = std::make_shared<Status>(ok_status());
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [ex, result, &app, &path](auto handler) {
        // The handler can only be moved, so a shared_ptr holds it for a lambda that can then be
        // copied.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        app.open_path(path, [ex, result, h](Status st) {
          *result = std::move(st);
          // The status is stored before this post, so the resumed coroutine finds it set.
          asio::post(ex, [h]() mutable { (*h)(); });
        });
      },
      asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace korvalin
