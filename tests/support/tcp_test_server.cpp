/*
 * Runs a small TCP server on background threads and offers blocking read and write helpers for its
 * handlers. The constructor starts an acceptor thread, which gives each accepted connection a
 * handler thread; mu_ guards the lists it shares with wait_handlers and the destructor.
 * Connections stay open after their handler returns, until the destructor signals the stop pipe,
 * joins the threads and closes the descriptors.
 */
#include "support/tcp_test_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace korvalin::testing {

LoopbackListener listen_on_loopback(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  return {fd, ntohs(addr.sin_port)};
}

TcpTestServer::TcpTestServer(std::function<void(int)> handler) : handler_(std::move(handler)) {
  const LoopbackListener listener = listen_on_loopback(16);
  listen_fd_ = listener.fd;
  port_ = listener.port;
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  acceptor_ = std::thread([this] {
    for (;;) {
      // Rebuilt on each pass with zeroed revents, so after an interrupted poll both checks below
      // see nothing and the loop polls again.
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard lock(mu_);
      fds_.push_back(fd);
      threads_.emplace_back([this, fd] { handler_(fd); });
    }
  });
}

void TcpTestServer::wait_handlers() {
  std::vector<std::thread> started;
  {
    const std::lock_guard lock(mu_);
    // Joining happens outside the lock, so the acceptor can go on adding connections meanwhile.
    started.swap(threads_);
  }
  for (auto& t : started) t.join();
}

TcpTestServer::~TcpTestServer() {
  (void)!::write(stop_pipe_[1], "x", 1);
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    // Wakes handlers blocked on a socket. Closing waits until they are joined, so no descriptor
    // number is reused under a running handler.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (int fd : fds_) ::close(fd);
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) ::close(fd);
}

std::string read_until_eof(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool write_all_fd(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // A short send only moves off: if 4 of 10 bytes go out, the next call starts at 4 with 6 left.
    const auto n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace korvalin::testing
