#include "ssh/connect.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/strand.hpp>
#include <cerrno>

#include "ssh/authenticate.hpp"
#include "ssh/connect_params.hpp"
#include "util/sys_error.hpp"

namespace korvalin::ssh {
namespace {

struct ConnectContext {
  ConnectLimits limits;
  Clock::time_point deadline;
  std::vector<std::string> trail;  // saved entries this chain already goes through
};

std::string host_key_changed(const ConnectParams& p) {
  return "HOST_KEY_CHANGED:" + p.host + ":" + std::to_string(p.port);
}

// Name lookup runs on the blocking pool, so a deadline can walk away from a slow resolver.
asio::awaitable<Result<asio::ip::tcp::socket>> tcp_connect(std::string host, std::uint16_t port) {
  using Endpoints = std::vector<asio::ip::tcp::endpoint>;
  auto look_up = [host, port]() -> Result<Endpoints> {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) return err(rc == EAI_SYSTEM ? last_os_error() : std::string(gai_strerror(rc)));
    Endpoints out;
    for (auto* a = list; a != nullptr; a = a->ai_next) {
      asio::ip::tcp::endpoint ep;
      std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
      out.push_back(ep);
    }
    ::freeaddrinfo(list);
    return out;
  };
  auto looked_up = co_await abandonable_blocking(std::move(look_up));
  if (!looked_up) co_return std::move(looked_up).take_error();

  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  asio::error_code last = asio::error::host_not_found;
  for (const auto& ep : *looked_up) {
    asio::error_code ignored;
    socket.close(ignored);
    auto [ec] = co_await socket.async_connect(ep, use_tuple);
    if (!ec) {
      // Interactive keystrokes and request/response traffic must not wait for delayed acknowledgements.
      socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      co_return std::move(socket);
    }
    co_await throw_if_cancelled();
    last = ec;
  }
  co_return err(last.category() == asio::system_category() ? os_error_text(last.value()) : last.message());
}

// TCP connection, identification exchange and first key exchange with its host-key check.
asio::awaitable<Result<ConnectionPtr>> connect_direct(ConnectParams p, ClientHandler handler, ConnectLimits limits) {
  auto socket = co_await tcp_connect(p.host, p.port);
  if (!socket) co_return std::move(socket).take_error();
  auto conn = Connection::start(std::move(*socket), p.host, limits);
  if (!conn) co_return std::move(conn).take_error();
  auto hs = co_await (*conn)->handshake(handler);
  if (!hs) co_return std::move(hs).take_error();
  co_return std::move(*conn);
}

// The library takes these as C strings: cut at a NUL, a connection would go to another host or log in as
// another user than the one named.
bool holds_nul(const ConnectParams& p) {
  const std::string empty;
  return c_string_errno(p.host) || c_string_errno(p.user) || c_string_errno(p.password.value_or(empty)) ||
         c_string_errno(p.passphrase.value_or(empty));
}

asio::awaitable<Result<SshConnection>> connect_and_auth(ConnectParams p, ConnectContext ctx) {
  if (holds_nul(p)) co_return err("connect failed: " + os_error_text(EINVAL));
  ClientHandler handler(p.host, p.port);
  SshConnection out;

  if (p.jumpServerId) {
    const std::string& id = *p.jumpServerId;
    // Every level resolves its entry before any traffic, so a chain that comes back to itself ends here.
    if (std::find(ctx.trail.begin(), ctx.trail.end(), id) != ctx.trail.end())
      co_return err("jump host: loop through " + id);
    auto resolve = [id] { return ssh::server_connect_params(id); };
    auto jump = co_await abandonable_blocking(std::move(resolve));
    if (!jump) co_return err("jump host: " + jump.error());
    ConnectContext inner = ctx;
    inner.trail.push_back(id);
    auto outer = co_await connect_and_auth(std::move(*jump), inner);
    if (!outer) co_return std::move(outer).take_error();  // the jump host's own failure, unchanged

    auto tunnel = co_await outer->handle->open_direct_tcpip(p.host, p.port, "127.0.0.1", 0);
    if (!tunnel) {
      co_return err("jump tunnel to " + p.host + ":" + std::to_string(p.port) + " failed: " + tunnel.error());
    }
    auto conn = Connection::start(channel_stream(std::move(*tunnel)), p.host, ctx.limits);
    if (!conn) co_return err("connect via jump failed: " + conn.error());
    auto hs = co_await (*conn)->handshake(handler);
    if (!hs)
      co_return err(handler.key_changed->load() ? host_key_changed(p) : "connect via jump failed: " + hs.error());
    out.jump_handles = std::move(outer->jump_handles);
    out.jump_handles.push_back(std::move(outer->handle));
    out.handle = std::move(*conn);
  } else {
    auto conn = co_await with_deadline(connect_direct(p, handler, ctx.limits), ctx.limits.direct_connect);
    if (!conn) co_return err("connect timed out (15s)");
    if (!*conn) co_return err(handler.key_changed->load() ? host_key_changed(p) : "connect failed: " + conn->error());
    out.handle = std::move(**conn);
  }

  auto login = co_await authenticate(out.handle, p, AuthContext{ctx.limits, ctx.deadline});
  if (!login) co_return std::move(login).take_error();  // the connections close as their handles go
  out.first_key = handler.first_key->take();
  co_return out;
}

asio::awaitable<Result<SshConnection>> timed_connect(ConnectParams params, ConnectLimits limits) {
  ConnectContext ctx{limits, Clock::now() + limits.overall, {}};
  if (params.serverId) ctx.trail.push_back(*params.serverId);
  try {
    auto r = co_await with_deadline(connect_and_auth(std::move(params), std::move(ctx)), limits.overall);
    if (!r) co_return err("connection timed out (60s)");
    co_return std::move(*r);
  } catch (const std::exception& e) {
    co_return err(std::string("connect failed: ") + e.what());
  }
}

}  // namespace

asio::awaitable<Result<SshConnection>> connect_with_timeout(ConnectParams params) {
  co_return co_await connect_with_timeout(std::move(params), connect_limits());
}

asio::awaitable<Result<SshConnection>> connect_with_timeout(ConnectParams params, ConnectLimits limits) {
  // Its own strand: the deadline's race and everything it cancels run in one place.
  co_return co_await on_executor(asio::make_strand(runtime_executor()), timed_connect(std::move(params), limits));
}

}  // namespace korvalin::ssh
