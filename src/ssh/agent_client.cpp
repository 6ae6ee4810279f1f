/*
 * Connects to the agent's local socket and exchanges length-framed messages with it in two ways.
 * Coroutines use open_agent and then list_identities, which suspend while they wait; a thread that
 * may block uses exchange_blocking on the same kind of descriptor and waits in poll. Both refuse a
 * reply whose length is zero or above kMaxMessage before they read its payload. One exchange must
 * end before the next begins on a socket, since replies carry nothing here that matches them to a
 * request.
 */
#include "ssh/agent_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "ssh/wire.hpp"
#include "util/sys_error.hpp"

namespace korvalin::ssh::agent {
namespace {

// The length is big-endian: the bytes 0, 0, 1, 2 give 256 + 2 = 258.
std::uint32_t read_length(const unsigned char* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// One non-blocking connect: the descriptor, EAGAIN for a busy agent, or another error number.
int try_connect(const std::string& path, int& fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that fills sun_path exactly is refused too, so the zeroed structure always leaves a
  // terminating null after the copied bytes.
  if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, path.data(), path.size());
  fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return 0;
  const int e = errno;
  ::close(fd);
  fd = -1;
  return e;
}

// Waits until `fd` is ready for `events`; false at the deadline or when `stop_fd` is readable.
bool wait_ready(int fd, short events, Clock::time_point deadline, int stop_fd) {
  for (;;) {
    // The cast drops fractions, so less than one millisecond left counts as expired. The time is
    // worked out anew on each round, so interrupted polls do not extend the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    // A wait is cut to 60 seconds so that the value fits poll's int; when it runs out with nothing
    // ready, the loop goes round until the deadline itself.
    const int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (stop_fd >= 0 && fds[1].revents != 0) return false;
    // A hangup or socket error counts as ready as well, so that the following send or recv reports
    // it.
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

asio::awaitable<Result<asio::local::stream_protocol::socket>> open_agent(Clock::duration retry) {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (path == nullptr || *path == '\0') co_return err("SSH_AUTH_SOCK is not set");
  // Copied because the environment may change while the coroutine is suspended between tries.
  const std::string socket_path = path;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    int fd = -1;
    const int e = try_connect(socket_path, fd);
    if (e == 0) {
      asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
      // From here the socket object owns the descriptor and closes it.
      socket.assign(asio::local::stream_protocol(), fd);
      co_return socket;
    }
    if (e != EAGAIN) co_return err(os_error_text(e));
    timer.expires_after(retry);  // every connection slot of the agent is taken: try again shortly
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<Result<std::vector<Identity>>> list_identities(asio::local::stream_protocol::socket& socket) {
  const std::string request = frame(std::string(1, static_cast<char>(kRequestIdentities)));
  auto [we, wn] = co_await asio::async_write(socket, asio::buffer(request), use_tuple);
  if (we) {
    co_await throw_if_cancelled();
    co_return err(os_error_text(we.value()));
  }
  unsigned char head[4];
  auto [he, hn] = co_await asio::async_read(socket, asio::buffer(head), use_tuple);
  if (!he) {
    const std::uint32_t len = read_length(head);
    if (len == 0 || len > kMaxMessage) co_return err("malformed agent reply");
    std::string payload(len, '\0');
    auto [pe, pn] = co_await asio::async_read(socket, asio::buffer(payload), use_tuple);
    if (!pe) co_return parse_identities(payload);
    // A failure in the payload is reported by the same lines as one in the length.
    he = pe;
  }
  co_await throw_if_cancelled();
  if (he == asio::error::eof) co_return err("the agent closed the connection");
  co_return err(os_error_text(he.value()));
}

Result<std::string> exchange_blocking(int fd, const std::string& request_payload, Clock::time_point deadline,
                                      int stop_fd) {
  const std::string out = frame(request_payload);
  std::size_t sent = 0;
  while (sent < out.size()) {
    if (!wait_ready(fd, POLLOUT, deadline, stop_fd)) return err("no answer from the agent");
    const auto n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    // Readiness is only a hint, so a call that still finds nothing to do goes back to the wait.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return err(last_os_error());
    sent += static_cast<std::size_t>(n);
  }
  std::string in;
  std::size_t want = 4;
  bool have_length = false;
  while (in.size() < want) {
    if (!wait_ready(fd, POLLIN, deadline, stop_fd)) return err("no answer from the agent");
    char buf[4096];
    const auto n = ::recv(fd, buf, std::min(sizeof buf, want - in.size()), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return err(last_os_error());
    if (n == 0) return err("the agent closed the connection");
    in.append(buf, static_cast<std::size_t>(n));
    if (!have_length && in.size() == 4) {
      const std::uint32_t len = read_length(reinterpret_cast<const unsigned char*>(in.data()));
      if (len == 0 || len > kMaxMessage) return err("malformed agent reply");
      // A length of 256 makes the target 260, as the four length bytes stay in the buffer until
      // the end.
      want = 4 + len;
      have_length = true;
    }
  }
  return in.substr(4);
}

}  // namespace korvalin::ssh::agent
