#pragma once
// A byte stream that can carry SSH traffic or a forwarded connection: a socket, or a channel of a connection.
#include <cstddef>
#include <functional>
#include <memory>
#include <span>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>

#include "util/result.hpp"

namespace korvalin::ssh {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Waits for data and gives at least one byte; 0 at the end of the stream; an error text when it broke.
  virtual asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) = 0;
  virtual asio::awaitable<Status> write_all(std::span<const char> data) = 0;
  // The peer sees the end of the stream; reading goes on.
  virtual asio::awaitable<void> shutdown_send() = 0;
  // Ends the stream both ways at once.
  virtual void close() = 0;
  // Where reading and writing cost least: a coroutine there reads and writes without a hop to another thread (a
  // channel's connection strand). None when every executor serves alike.
  virtual asio::any_io_executor executor() const { return {}; }
};

// A connected TCP or local socket as a byte stream.
std::unique_ptr<ByteStream> socket_stream(asio::ip::tcp::socket socket);
std::unique_ptr<ByteStream> socket_stream(asio::local::stream_protocol::socket socket);

// Copies `from` into `to` until `from` ends, then shuts down sending on `to`. `after_chunk` runs after every chunk
// (with its size). Gives the first error of either side.
asio::awaitable<Status> copy_stream(ByteStream& from, ByteStream& to, std::size_t chunk_size,
                                    const std::function<void(std::size_t)>& after_chunk = {});

}  // namespace korvalin::ssh
