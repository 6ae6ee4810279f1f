/*
 * Plays the agent for the SSH library from a thread of its own, so a login can try one key at a
 * time. For each attempt the caller sets the key with offer, lets the library ask, then collects a
 * failure with take_error. The thread answers a listing from that key and forwards a signature
 * request over the real agent's descriptor. The offered key and the error are shared by both
 * threads under one mutex, and a byte in the stop pipe ends the thread's waits before it is
 * joined.
 */
#include "ssh/agent_bridge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "ssh/agent_client.hpp"
#include "ssh/wire.hpp"

namespace korvalin::ssh::agent {
namespace {

std::string single(std::uint8_t type) { return std::string(1, static_cast<char>(type)); }

// Reads one framed request from the library; nothing when its end closed or the bridge stops.
std::optional<std::string> read_request(int fd, int stop_fd) {
  std::string in;
  // Starts as the four length bytes and grows once to 4 + len: a one-byte listing request makes it
  // 4, then 5. Each recv asks only for what is missing, so bytes of a following request stay in
  // the socket.
  std::size_t want = 4;
  while (in.size() < want) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (fds[1].revents != 0) return std::nullopt;
    char buf[4096];
    const auto n = ::recv(fd, buf, std::min(sizeof buf, want - in.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    in.append(buf, static_cast<std::size_t>(n));
    if (want == 4 && in.size() == 4) {
      wire::Reader r(in);
      const std::uint32_t len = *r.u32();
      if (len == 0 || len > kMaxMessage) return std::nullopt;
      want = 4 + len;
    }
  }
  return in.substr(4);
}

bool write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Bridge::Bridge(int agent_fd, Clock::time_point deadline) : agent_fd_(agent_fd), deadline_(deadline) {
  int fds[2];
  // On a failure here or below, library_fd_ stays -1, which ok() reports, and no thread starts.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  library_fd_ = fds[0];
  own_fd_ = fds[1];
  thread_ = std::thread([this] { serve(); });
}

Bridge::~Bridge() {
  // The thread is woken and joined before its descriptors are closed; otherwise it could go on
  // using a number that the system has since given to another file.
  if (stop_pipe_[1] >= 0) (void)!::write(stop_pipe_[1], "x", 1);
  if (own_fd_ >= 0) ::shutdown(own_fd_, SHUT_RDWR);  // a library read still waiting ends at once
  if (thread_.joinable()) thread_.join();
  for (int fd : {own_fd_, library_fd_, stop_pipe_[0], stop_pipe_[1]})
    if (fd >= 0) ::close(fd);
}

int Bridge::take_library_fd() {
  const int fd = library_fd_;
  // From here ok() is false and the destructor leaves this descriptor to the taker.
  library_fd_ = -1;
  return fd;
}

void Bridge::offer(std::string identity_blob) {
  std::lock_guard lock(mu_);
  offered_ = std::move(identity_blob);
  error_.reset();
}

std::optional<std::string> Bridge::take_error() {
  std::lock_guard lock(mu_);
  auto e = std::move(error_);
  // Moving from an optional leaves it engaged, so it is emptied explicitly.
  error_.reset();
  return e;
}

void Bridge::serve() {
  while (auto request = read_request(own_fd_, stop_pipe_[0])) {
    if (!write_all(own_fd_, frame(answer(*request)))) break;
  }
}

std::string Bridge::answer(const std::string& request) {
  // The first byte exists, as read_request refuses a length of zero.
  const auto type = static_cast<std::uint8_t>(request[0]);
  if (type == kRequestIdentities) {
    std::lock_guard lock(mu_);
    wire::Writer w;
    w.u8(kIdentitiesAnswer);
    w.u32(1);
    w.string(offered_);
    w.string("");
    return w.take();
  }
  if (type != kSignRequest) return single(kFailure);
  // Done without the lock, as it may wait until the deadline.
  auto reply = exchange_blocking(agent_fd_, request, deadline_, stop_pipe_[0]);
  std::string failure;
  if (!reply) failure = reply.error();
  else if (reply->empty()) failure = "malformed agent reply";
  else if (static_cast<std::uint8_t>((*reply)[0]) == kSignResponse) return *reply;
  else if (static_cast<std::uint8_t>((*reply)[0]) == kFailure) failure = "the agent refused to sign";
  else failure = "unexpected agent reply " + std::to_string(static_cast<unsigned char>((*reply)[0]));
  std::lock_guard lock(mu_);
  error_ = failure;
  return single(kFailure);
}

}  // namespace korvalin::ssh::agent
