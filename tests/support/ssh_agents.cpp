/*
 * Sets up agents on Unix sockets in temporary folders: a real ssh-agent child filled through
 * ssh-add, and a fake that speaks the agent protocol itself. In the fake, an acceptor thread polls
 * the listening socket and a stop pipe and gives each connection a thread that reads a framed
 * request, builds the reply and frames it back. Identities, recorded flags and client descriptors
 * are shared under one mutex, while the failure switch, busy deadline and connection count are
 * atomics. Teardown depends on order: the acceptor ends first, then the connection threads, and
 * descriptors are closed last.
 */
#include "support/ssh_agents.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "ssh/agent_client.hpp"
#include "ssh/agent_protocol.hpp"
#include "ssh/wire.hpp"
#include "util/base64.hpp"

namespace korvalin::testing {
namespace {

namespace agent = ssh::agent;

// The structure starts zeroed and a path that would fill sun_path is refused, so the copied bytes
// always end in a NUL. On Linux, with 108 bytes there, the longest accepted path has 107.
sockaddr_un unix_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// A stream read may return fewer bytes than asked, so it loops until `n` are in. False means end
// of stream or an error, even if part of the buffer was filled.
bool read_exact(int fd, char* buf, std::size_t n) {
  while (n > 0) {
    const auto r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Returns the payload without its length prefix: after 00 00 00 05 it reads five bytes. The length
// is checked before the buffer is allocated, and zero is refused, so answer() can look at the
// first byte without checking.
std::optional<std::string> read_message(int fd) {
  char head[4];
  if (!read_exact(fd, head, 4)) return std::nullopt;
  ssh::wire::Reader r(std::string_view(head, 4));
  const auto len = *r.u32();
  if (len == 0 || len > agent::kMaxMessage) return std::nullopt;
  std::string payload(len, '\0');
  if (!read_exact(fd, payload.data(), len)) return std::nullopt;
  return payload;
}

// MSG_NOSIGNAL turns a peer that has gone into an error return; without it SIGPIPE would end the
// whole test process. Failure is not reported to the caller.
void send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const auto n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Steady time, so a change of the wall clock cannot stretch or shorten a busy period. The deadline
// in busy_until_ and the checks against it must both use this clock.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TestSshAgent::TestSshAgent() : socket_(dir_ / "agent.sock") {
  // An askpass program that exits with failure counts as a refusal, so keys added with `confirm`
  // never sign and no test waits for a person.
  std::map<std::string, std::string> env = {
      {"SSH_ASKPASS", "/bin/false"}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", ":0"}};
  agent_ = ChildProcess({"ssh-agent", "-D", "-a", socket_.string()}, -1, -1, -1, env);
  // The agent creates its socket some time after the process starts; this waits up to 500 × 10 ms,
  // about five seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!std::filesystem::exists(socket_)) throw std::runtime_error("ssh-agent did not start");
}

TestSshAgent::~TestSshAgent() { agent_.stop(); }

void TestSshAgent::add(const KeyFile& key, bool confirm) {
  std::vector<std::string> argv = {"ssh-add", "-q"};
  if (confirm) argv.emplace_back("-c");
  argv.push_back(key.path.string());
  run_checked(argv, {{"SSH_AUTH_SOCK", socket_path()}});
}

// Works on a copy because ssh-keygen writes the certificate next to the public key it signs, and
// ssh-add picks it up from there by name. The principal is root, the user the tests log in as.
void TestSshAgent::add_certificate_only(const KeyFile& key) {
  const auto ca = dir_ / "ca";
  // Made once per agent and reused, since ssh-keygen asks before it overwrites an existing key.
  if (!std::filesystem::exists(ca)) run_checked({"ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", ca.string()});
  const auto copy = dir_ / ("cert-" + key.label);
  std::filesystem::copy_file(key.path, copy, std::filesystem::copy_options::overwrite_existing);
  write_file(copy.string() + ".pub", key.public_line + "\n");
  run_checked({"ssh-keygen", "-q", "-s", ca.string(), "-I", "test", "-n", "root", copy.string() + ".pub"});
  run_checked({"ssh-add", "-q", copy.string()}, {{"SSH_AUTH_SOCK", socket_path()}});
  // ssh-add derives the certificate's name from the name it is given. With the ".pub" name that
  // derived file does not exist, so only the plain key is removed and the certificate stays.
  run_checked({"ssh-add", "-q", "-d", copy.string() + ".pub"}, {{"SSH_AUTH_SOCK", socket_path()}});
}

std::unique_ptr<TestSshAgent> agent_with_test_key() {
  auto agent = std::make_unique<TestSshAgent>();
  agent->add(test_keys().openssh("ed25519", false));
  return agent;
}

// A public line is "type base64 comment"; the second field decodes to the blob. An undecodable
// field gives an empty string.
std::string public_blob_of(const KeyFile& key) {
  std::istringstream in(key.public_line);
  std::string type, b64;
  in >> type >> b64;
  auto bytes = base64_decode(b64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

FakeAgent::FakeAgent(std::string upstream_socket, int backlog)
    : socket_(dir_ / "fake.sock"), upstream_(std::move(upstream_socket)) {
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto addr = unix_address(socket_.string());
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, backlog) != 0)
    throw std::runtime_error("fake agent cannot listen");
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Started last, because the loop uses the listening socket and the stop pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeAgent::~FakeAgent() {
  (void)!::write(stop_pipe_[1], "x", 1);
  // Once the acceptor has ended, client_fds_ and threads_ can no longer grow, so the loops below
  // see every connection.
  acceptor_.join();
  {
    // The lock is released before the joins because a connection thread may still need it in
    // answer(). The shutdown wakes threads blocked in read; closing waits until they have ended,
    // so no descriptor number is reused under them.
    std::lock_guard lock(mu_);
    for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (int fd : client_fds_) ::close(fd);
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]}) ::close(fd);
}

void FakeAgent::set_identities(std::vector<Identity> identities) {
  std::lock_guard lock(mu_);
  identities_ = std::move(identities);
}

void FakeAgent::busy_for(std::chrono::milliseconds duration) {
  // Set before the first plug connects, so the acceptor finds the agent busy when a plug wakes it
  // and leaves the plug queued.
  busy_until_ = now_ms() + duration.count();
  // Fill the queue now, so a client that comes at once already finds it full: plugs until a connect is refused
  // with EAGAIN (the kernel may allow a little more than the backlog asked for).
  const auto addr = unix_address(socket_.string());
  for (int i = 0; i < 4096; ++i) {
    // Non-blocking, so a full queue fails the connect at once where a blocking socket would wait
    // for room. Once the busy time is over, queued plugs are accepted like other clients and count
    // in connections().
    const int plug = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool queued = ::connect(plug, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (!queued) {
      ::close(plug);
      break;
    }
    std::lock_guard lock(mu_);
    client_fds_.push_back(plug);  // closed with the agent
  }
}

std::vector<std::uint32_t> FakeAgent::sign_flags() const {
  std::lock_guard lock(mu_);
  return flags_;
}

void FakeAgent::accept_loop() {
  for (;;) {
    // With 300 ms left, only the stop pipe is polled, for at most 300 ms; with nothing left, both
    // descriptors are polled without a timeout. The deadline is read afresh on each round.
    const auto wait = busy_until_.load() - now_ms();
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // While busy, nothing is accepted; only the stop pipe is watched.
    const int n = ::poll(wait > 0 ? fds + 1 : fds, wait > 0 ? 1 : 2, wait > 0 ? static_cast<int>(wait) : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (fds[1].revents != 0) return;
    // Busy may have begun while polling (its plugs are what woke the poll): they stay queued.
    if (wait > 0 || fds[0].revents == 0 || busy_until_.load() > now_ms()) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mu_);
    client_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Handles requests one after another until the client leaves or sends an unusable length. The
// descriptor stays open on return; the destructor closes it.
void FakeAgent::serve(int fd) {
  while (auto request = read_message(fd)) {
    const auto reply = answer(*request);
    if (reply.empty()) {  // never answer; wait for the client to go
      char c;
      while (::read(fd, &c, 1) > 0) {
      }
      return;
    }
    send_all(fd, agent::frame(reply));
  }
}

// Takes and returns payloads without the length prefix. An empty result tells serve() to stay
// silent, which cannot be confused with a real reply because those hold at least a type byte.
std::string FakeAgent::answer(const std::string& request) {
  const auto type = static_cast<std::uint8_t>(request[0]);
  if (type == agent::kRequestIdentities) {
    if (listing_failure_) return std::string(1, static_cast<char>(agent::kFailure));
    std::lock_guard lock(mu_);
    ssh::wire::Writer w;
    w.u8(agent::kIdentitiesAnswer);
    w.u32(static_cast<std::uint32_t>(identities_.size()));
    for (const auto& id : identities_) {
      w.string(id.blob);
      w.string("fake");
    }
    return w.take();
  }
  if (type != agent::kSignRequest) return std::string(1, static_cast<char>(agent::kFailure));
  // The fields after the type byte are key blob, data and flags, so the data has to be read to
  // reach the flags.
  ssh::wire::Reader r(std::string_view(request).substr(1));
  const auto blob = r.string();
  (void)r.string();  // the data to sign
  const auto flags = r.u32();
  // A key that is not in the list is refused. If a blob is listed twice, the last entry decides.
  Sign action = Sign::Refuse;
  {
    std::lock_guard lock(mu_);
    if (flags) flags_.push_back(*flags);
    for (const auto& id : identities_)
      if (blob && id.blob == *blob) action = id.sign;
  }
  switch (action) {
    case Sign::Refuse: return std::string(1, static_cast<char>(agent::kFailure));
    case Sign::Garbage: return std::string(1, static_cast<char>(99));
    case Sign::NeverAnswer: return {};
    case Sign::Relay: break;
  }
  // Each relayed request gets its own upstream connection and is forwarded unchanged, outside the
  // lock. An upstream that cannot be reached or gives no usable reply becomes a failure reply.
  const int up = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto addr = unix_address(upstream_);
  if (::connect(up, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(up);
    return std::string(1, static_cast<char>(agent::kFailure));
  }
  send_all(up, agent::frame(request));
  auto reply = read_message(up);
  ::close(up);
  return reply ? *reply : std::string(1, static_cast<char>(agent::kFailure));
}

}  // namespace korvalin::testing
