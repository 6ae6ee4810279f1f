/*
 * Wraps the application's callback-based clipboard read as one coroutine step. The callback fills
 * a shared slot and posts the completion handler, and the resumed coroutine then takes the image
 * from the slot.
 */
#include "desktop/clipboard.hpp"

#include <memory>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace korvalin::desktop {

asio::awaitable<std::optional<ClipboardImage>> read_clipboard_image(AppHandle& app) {
  auto ex = co_await asio::this_coro::executor;
  auto result = std::make_shared<std::optional<ClipboardImage>>();
  // Named: GCC 12 destroys a lambda that is a temporary inside a co_await expression twice.
  auto initiate = [&app, ex, result](auto handler) {
    // The handler can only be moved; behind a shared pointer the callback holding it stays
    // copyable.
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    app.read_clipboard_image([ex, h, result](std::optional<ClipboardImage> image) {
      *result = std::move(image);
      asio::post(ex, [h]() mutable { (*h)(); });
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate), asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace korvalin::desktop
