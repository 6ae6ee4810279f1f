#pragma once
// One SSH connection over the SSH library, driven by Asio. A connection owns its library session and makes every
// library call on its own strand; channels (terminal sessions, forwards, jump tunnels, file transfer) are opened
// on it. Handles are shared: the connection is torn down when its last holder lets go, and every channel holds
// its connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <libssh/libssh.h>

#include "ssh/byte_stream.hpp"
#include "ssh/host_key.hpp"
#include "ssh/limits.hpp"
#include "util/result.hpp"

namespace korvalin::ssh {

struct ConnectionCore;
struct ChannelState;
class Channel;
class Connection;
using ConnectionPtr = std::shared_ptr<Connection>;
using ChannelPtr = std::shared_ptr<Channel>;

class Connection {
 public:
  // A connection that speaks SSH over `carrier` (a TCP socket, or a channel of another connection). `host` only
  // names the server to the library; nothing is sent until handshake().
  static Result<ConnectionPtr> start(std::unique_ptr<ByteStream> carrier, const std::string& host,
                                     const ConnectLimits& limits);
  // A connection over a connected TCP socket, which the library reads and writes itself (no relay in between).
  static Result<ConnectionPtr> start(asio::ip::tcp::socket socket, const std::string& host,
                                     const ConnectLimits& limits);
  ~Connection();  // NOLINT(bugprone-exception-escape): see the definition
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The key exchange with the host-key check of `handler`. The error is the library's text, or empty when the
  // check refused the key.
  asio::awaitable<Status> handshake(const ClientHandler& handler);

  // Runs `step` with the library session on the connection's strand until it gives a result; nothing means
  // "call again once more data has arrived". A torn-down or lost connection gives SSH_ERROR without calling it.
  asio::awaitable<int> run(std::function<std::optional<int>(ssh_session)> step);
  // The same for a step that may block (the library waiting on its agent): it runs on the blocking pool while the
  // session is lent out, so no runtime worker waits with it. A cancelled caller stops waiting at once; the step
  // then still runs to its end, so it must own what it uses. Only before any channel is open.
  asio::awaitable<int> run_blocking_step(std::function<std::optional<int>(ssh_session)> step);

  asio::awaitable<Result<ChannelPtr>> open_session();
  // A direct-tcpip channel: the server connects to host:port for us.
  asio::awaitable<Result<ChannelPtr>> open_direct_tcpip(const std::string& host, std::uint16_t port,
                                                        const std::string& originator, std::uint16_t originator_port);

  // Whether the transport still carries the connection.
  asio::awaitable<bool> alive();

  // Keeps `something` alive as long as this connection (the connection a jump tunnel runs through).
  void keep(std::shared_ptr<void> something);

  // How many turns the connection's work has taken so far (reads, flushes, keep-alives, waking its waiters). A
  // connection that waits on its server takes none: the count tells a wait from a spin.
  std::uint64_t drive_rounds() const;

 private:
  explicit Connection(std::shared_ptr<ConnectionCore> core) : core_(std::move(core)) {}
  static asio::awaitable<Result<ChannelPtr>> open_channel(ConnectionPtr conn, std::function<int(ssh_channel)> open);
  std::shared_ptr<ConnectionCore> core_;
  std::weak_ptr<Connection> self_;
  std::shared_ptr<void> kept_;
  friend class Channel;
};

class Channel {
 public:
  enum class EventKind {
    Data,          // bytes of the main stream
    ExtendedData,  // bytes of the extended (error) stream
    Eof,           // the server sends no more data
    Close,         // the server closed the channel
    Gone,          // the connection was lost
  };
  struct Event {
    EventKind kind;
    std::string bytes;
  };

  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // The next event in arrival order. After Close or Gone, that event again.
  asio::awaitable<Event> next_event();
  // Every event queued now (at least one), in arrival order, in one turn on the connection: a reader that keeps
  // up pays the hop to the connection once per batch, not once per event.
  asio::awaitable<std::vector<Event>> next_events();
  // Waits until the library took every byte (the server's window may hold it back); writes of one channel never
  // interleave. Reading goes on meanwhile.
  asio::awaitable<Status> write(std::string data);
  // Only inside a handler of executor() (elsewhere it takes nothing): as much of `data` as goes out without waiting,
  // that is all of it when no earlier write is pending and the server's window has room, else nothing. Returns the
  // count taken; write() sends the rest.
  std::size_t write_now(std::string_view data);
  asio::awaitable<Status> send_eof();
  asio::awaitable<Status> close();

  // Requests; a refusal by the server is an error, but the channel stays usable (see usable()).
  asio::awaitable<Status> request_pty(const std::string& term, std::uint32_t cols, std::uint32_t rows);
  asio::awaitable<Status> request_shell();
  asio::awaitable<Status> request_subsystem(const std::string& name);
  asio::awaitable<Status> change_pty_size(std::uint32_t cols, std::uint32_t rows);
  // The channel is open and its connection alive.
  asio::awaitable<bool> usable();

  const ConnectionPtr& connection() const { return connection_; }
  // The connection's strand. A coroutine that runs on it reads and writes the channel without a hop to another
  // executor, and is resumed inside the very turn of the connection that brought its data.
  asio::any_io_executor executor() const;

 private:
  Channel(ConnectionPtr connection, std::shared_ptr<ChannelState> state)
      : connection_(std::move(connection)), state_(std::move(state)) {}
  asio::awaitable<Status> request(std::function<int(ssh_channel)> call);

  ConnectionPtr connection_;
  std::shared_ptr<ChannelState> state_;
  friend class Connection;
};

// A channel's main stream as a byte stream (extended data is dropped; Eof and Close end the stream).
std::unique_ptr<ByteStream> channel_stream(ChannelPtr channel);

}  // namespace korvalin::ssh
