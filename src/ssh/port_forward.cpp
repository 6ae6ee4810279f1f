#include "ssh/port_forward.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "core/async_support.hpp"
#include "session/session_events.hpp"
#include "util/sys_error.hpp"

namespace korvalin::ssh {

struct ForwardListener::Control {
  explicit Control(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;  // the listener's coroutine and its cancellation live here
  asio::cancellation_signal cancel;
};

namespace {

constexpr std::size_t kCopyChunk = 8192;

std::string error_text(const asio::error_code& ec) {
  if (ec.category() == asio::system_category()) return os_error_text(ec.value());
  return ec.message();
}

void emit_status(AppHandle& app, const std::string& session_id, std::string_view text) {
  const std::string line = status_line(text);
  session::emit_data(app, session_id, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
}

struct CopyFailed {};

// One direction of a forwarded connection. A failure throws, so the other direction is cancelled with it.
asio::awaitable<void> one_way(ByteStream& from, ByteStream& to) {
  auto st = co_await copy_stream(from, to, kCopyChunk);
  if (!st) throw CopyFailed{};
}

asio::awaitable<void> forward_connection_task(ConnectionPtr connection, std::string remote_host,
                                              std::uint16_t remote_port, asio::ip::tcp::socket socket) {
  using namespace asio::experimental::awaitable_operators;
  asio::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  auto channel =
      co_await connection->open_direct_tcpip(remote_host, remote_port, peer.address().to_string(), peer.port());
  if (!channel) co_return;  // the accepted socket closes without any data having passed
  auto local = socket_stream(std::move(socket));
  auto remote = channel_stream(std::move(*channel));
  try {
    co_await (one_way(*local, *remote) && one_way(*remote, *local));
  } catch (...) {
    // A broken direction ends the whole connection; nothing is reported.
  }
  local->close();
  remote->close();
}

asio::awaitable<void> forward_listener_task(std::shared_ptr<AppHandle> app, std::string session_id,
                                            ConnectionPtr connection, config::Forward forward) {
  const auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::acceptor acceptor(ex);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), forward.localPort);
  asio::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  const std::string local = "[forward] localhost:" + std::to_string(forward.localPort);
  if (ec) {
    emit_status(*app, session_id, local + " FAILED: " + error_text(ec));
    co_return;
  }
  emit_status(*app, session_id, local + " \u2192 " + forward.remoteHost + ":" + std::to_string(forward.remotePort));
  for (;;) {
    asio::ip::tcp::socket socket(runtime_executor());
    auto [accept_error] = co_await acceptor.async_accept(socket, use_tuple);
    if (accept_error) co_return;  // aborted, or the listener broke: this forward stays down
    // Small writes of an interactive program go through at once, as on the connection itself.
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    // Each forwarded connection runs on its own strand and is never waited for or stopped.
    asio::co_spawn(asio::make_strand(runtime_executor()),
                   forward_connection_task(connection, forward.remoteHost, forward.remotePort, std::move(socket)),
                   asio::detached);
  }
}

}  // namespace

void ForwardListener::abort() const {
  asio::post(control_->strand, [c = control_] { c->cancel.emit(asio::cancellation_type::terminal); });
}

std::string status_line(std::string_view text) {
  std::string line = "\x1b[90m";
  line += text;
  line += "\x1b[0m\r\n";
  return line;
}

std::vector<ForwardListener> start_forwards(std::shared_ptr<AppHandle> app, const std::string& session_id,
                                            const ConnectionPtr& connection,
                                            const std::vector<config::Forward>& forwards) {
  std::vector<ForwardListener> listeners;
  for (const auto& forward : forwards) {
    auto control = std::make_shared<ForwardListener::Control>(asio::make_strand(runtime_executor()));
    // The completion keeps the control, whose signal is the task's cancellation slot, until the task is over.
    asio::co_spawn(control->strand, forward_listener_task(app, session_id, connection, forward),
                   asio::bind_cancellation_slot(control->cancel.slot(), [control](std::exception_ptr) {}));
    listeners.emplace_back(std::move(control));
  }
  return listeners;
}

}  // namespace korvalin::ssh
