/*
 * Wraps TCP and local sockets behind one stream interface and pumps bytes from one such stream to
 * another. Socket errors come back as texts in the result, after a check for cancellation.
 * copy_stream reads a chunk, writes all of it and only then reads again, so a slow receiver holds
 * back the sender.
 */
#include "ssh/byte_stream.hpp"

#include <vector>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/async_support.hpp"
#include "util/sys_error.hpp"

namespace korvalin::ssh {
namespace {

std::string error_text(const asio::error_code& ec) {
  // Only system errors carry an errno value; other categories number their errors differently and
  // must use their own message.
  if (ec.category() == asio::system_category()) return os_error_text(ec.value());
  return ec.message();
}

template <class Socket>
class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(Socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), use_tuple);
    // The end of the stream is a normal result, which copy_stream takes as its signal to stop.
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) {
      co_await throw_if_cancelled();
      co_return err(error_text(ec));
    }
    co_return n;
  }

  asio::awaitable<Status> write_all(std::span<const char> data) override {
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), use_tuple);
    if (ec) {
      co_await throw_if_cancelled();
      co_return err(error_text(ec));
    }
    co_return ok_status();
  }

  asio::awaitable<void> shutdown_send() override {
    asio::error_code ignored;
    // A peer that has already gone makes this fail, which changes nothing for the caller.
    socket_.shutdown(Socket::shutdown_send, ignored);
    co_return;
  }

  void close() override {
    asio::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  Socket socket_;
};

}  // namespace

std::unique_ptr<ByteStream> socket_stream(asio::ip::tcp::socket socket) {
  return std::make_unique<SocketStream<asio::ip::tcp::socket>>(std::move(socket));
}

std::unique_ptr<ByteStream> socket_stream(asio::local::stream_protocol::socket socket) {
  return std::make_unique<SocketStream<asio::local::stream_protocol::socket>>(std::move(socket));
}

asio::awaitable<Status> copy_stream(ByteStream& from, ByteStream& to, std::size_t chunk_size,
                                    const std::function<void(std::size_t)>& after_chunk) {
  // The chunk size must be above zero, as an empty read would look like the end of the stream.
  std::vector<char> buffer(chunk_size);
  for (;;) {
    auto n = co_await from.read_some(buffer);
    if (!n) co_return std::move(n).take_error();
    if (*n == 0) break;
    auto w = co_await to.write_all(std::span<const char>(buffer.data(), *n));
    if (!w) co_return w;
    if (after_chunk) after_chunk(*n);
  }
  // Reached only at a proper end; after an error the target is left as it is for the caller to
  // close.
  co_await to.shutdown_send();
  co_return ok_status();
}

}  // namespace korvalin::ssh
