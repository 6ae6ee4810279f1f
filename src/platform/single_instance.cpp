/*
 * Decides whether this process is the user's running instance and carries launches from later
 * processes to it. acquire_instance prepares the folder and tries a file lock: the winner gets a
 * listening socket, while the others connect to that socket, send a length-prefixed JSON message
 * and wait for a one-byte answer. The owner must call serve on the listener before messages are
 * answered; its thread then handles connections one after another until the destructor wakes and
 * joins it.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "util/sys_error.hpp"

namespace korvalin::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kAck = 'k';

Result<sockaddr_un> unix_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The comparison is >= because the terminating NUL must fit as well: with the 108 bytes Linux
  // gives sun_path, the longest path is 107.
  if (s.size() >= sizeof(addr.sun_path)) return err("socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Reads exactly `n` bytes before `deadline`; false on end of stream, error or time-out.
bool read_full(int fd, char* buf, std::size_t n, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < n) {
    // The time left is worked out anew each round, so the deadline covers the whole read and a
    // slow trickle of bytes cannot extend it. Less than a millisecond rounds down to zero and
    // counts as time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t k = ::recv(fd, buf + got, n - got, 0);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (k <= 0) return false;
    got += static_cast<std::size_t>(k);
  }
  return true;
}

bool write_full(int fd, const char* buf, std::size_t n) {
  std::size_t sent = 0;
  while (sent < n) {
    // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which ends the
    // process by default; this way it is an ordinary error.
    const ssize_t k = ::send(fd, buf + sent, n - sent, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    sent += static_cast<std::size_t>(k);
  }
  return true;
}

std::uint32_t read_be32(const char* p) {
  // Plain char may be signed, and a byte of 0x80 or more would then widen to a negative number.
  // The bytes 00 00 01 02 give 258.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

}  // namespace

std::string encode_launch_message(const LaunchMessage& msg) {
  nlohmann::json j{{"args", msg.args}, {"cwd", msg.cwd}};
  // Arguments and folder names on Linux may hold any bytes; replacing invalid UTF-8 keeps dump
  // from throwing, at the price of altering those bytes.
  const std::string body = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out;
  out.reserve(4 + body.size());
  // Highest byte first, the order read_be32 expects: a body of 300 bytes starts with 00 00 01 2C.
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out += body;
  return out;
}

Result<LaunchMessage> decode_launch_payload(std::string_view payload) {
  const auto j = nlohmann::json::parse(payload, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return err("launch message is not a JSON object");
  const auto args = j.find("args");
  const auto cwd = j.find("cwd");
  // An empty list passes, so a handler cannot count on args[0] being there.
  if (args == j.end() || !args->is_array()) return err("launch message without an argument list");
  if (cwd == j.end() || !cwd->is_string()) return err("launch message without a working folder");
  LaunchMessage msg;
  for (const auto& a : *args) {
    if (!a.is_string()) return err("launch message argument is not a text");
    msg.args.push_back(a.get<std::string>());
  }
  msg.cwd = cwd->get<std::string>();
  return msg;
}

std::filesystem::path instance_dir() {
  // A relative value is treated like an unset one, since it would name a different folder for each
  // working directory.
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r != nullptr && r[0] == '/')
    return std::filesystem::path(r) / "korvalin";
  return std::filesystem::path("/tmp") / ("korvalin-" + std::to_string(::geteuid()));
}

Status prepare_private_dir(const std::filesystem::path& dir) {
  // Only the last level is created, so the parent must exist. EEXIST is no failure here; the
  // checks below decide whether the existing entry will do.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err("create " + dir.native() + ": " + last_os_error());
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link fails the folder test even if it points to
  // a folder.
  if (::lstat(dir.c_str(), &st) != 0) return err("inspect " + dir.native() + ": " + last_os_error());
  if (!S_ISDIR(st.st_mode)) return err(dir.native() + " is not a folder");
  if (st.st_uid != ::geteuid()) return err(dir.native() + " belongs to another user");
  // Reached only for a folder of our own. Any group or other bit triggers the change: 0750 & 0077
  // leaves 0050, so the mode is set to 0700.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return err("restrict " + dir.native() + ": " + last_os_error());
  return ok_status();
}

LaunchListener::LaunchListener(int fd, int wake_fd, std::filesystem::path path, ListenerLimits limits)
    : fd_(fd), wake_fd_(wake_fd), path_(std::move(path)), limits_(limits) {}

// Removes an existing socket file first, because bind fails on a path that exists. That would also
// cut off a live listener at the same path, so acquire_instance calls this only while holding the
// lock. From here on peers can connect and queue, but nobody answers them until serve runs.
Result<std::unique_ptr<LaunchListener>> LaunchListener::listen(const std::filesystem::path& socket_path,
                                                               ListenerLimits limits) {
  auto addr = unix_address(socket_path);
  if (!addr) return std::move(addr).take_error();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err("socket: " + last_os_error());
  ::unlink(socket_path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0 || ::listen(fd, 8) != 0) {
    std::string e = "listen on " + socket_path.native() + ": " + last_os_error();
    ::close(fd);
    return err(std::move(e));
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    std::string e = "eventfd: " + last_os_error();
    ::close(fd);
    return err(std::move(e));
  }
  return std::unique_ptr<LaunchListener>(new LaunchListener(fd, wake, socket_path, limits));
}

// The order matters: wake the thread, join it, and only then close the descriptors it polls. The
// join waits for a connection in progress, including its handler, so the listener must not be
// destroyed from within the handler.
LaunchListener::~LaunchListener() {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(wake_fd_);
  ::unlink(path_.c_str());
}

void LaunchListener::serve(Handler handler) {
  // Stored before the thread starts, so loop never sees a half-set handler. serve may be called
  // only once, because assigning to a thread that is still joinable terminates the program.
  handler_ = std::move(handler);
  thread_ = std::thread([this] { loop(); });
}

void LaunchListener::loop() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The wake-up is tested before the socket, so a stop wins over connections still waiting.
    if (r < 0 || (p[1].revents & POLLIN) != 0) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    serve_connection(conn);
    ::close(conn);
  }
}

// Handles one message and sends the answer only at the very end; each earlier return leaves the
// connection to be closed unanswered, which the sender reports as a failure.
void LaunchListener::serve_connection(int conn) {
  // Any process of another user that can reach the socket is ignored before it is read.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return;

  // One deadline covers header and body together, which limits how long a silent peer can hold up
  // the connections queued behind it.
  const auto deadline = Clock::now() + limits_.read_timeout;
  char header[4];
  if (!read_full(conn, header, sizeof header, deadline)) return;
  const std::uint32_t size = read_be32(header);
  // Checked before the buffer is allocated, since a 32-bit length could ask for almost 4 GiB. A
  // size equal to the limit is accepted.
  if (size > limits_.max_message) return;
  std::string body(size, '\0');
  if (!read_full(conn, body.data(), size, deadline)) return;
  auto msg = decode_launch_payload(body);
  if (!msg) return;
  if (handler_) handler_(std::move(*msg));
  // Sent after the handler returns, so the answer means the launch was handled, and a slow handler
  // uses up the sender's time-out.
  write_full(conn, &kAck, 1);
}

Status send_launch_message(const std::filesystem::path& socket_path, const LaunchMessage& msg,
                           std::chrono::milliseconds timeout) {
  auto addr = unix_address(socket_path);
  if (!addr) return std::move(addr).take_error();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err("socket: " + last_os_error());
  // Closes the socket on every return path. The error texts are built before the destructor runs,
  // so close cannot disturb the errno they report.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0)
    return err("connect to " + socket_path.native() + ": " + last_os_error());
  const std::string wire = encode_launch_message(msg);
  if (!write_full(fd, wire.data(), wire.size())) return err("send launch: " + last_os_error());
  char ack = 0;
  if (!read_full(fd, &ack, 1, Clock::now() + timeout) || ack != kAck) return err("the running instance did not answer");
  return ok_status();
}

Result<InstanceRole> acquire_instance(const std::filesystem::path& dir, const LaunchMessage& msg,
                                      std::chrono::milliseconds hand_over_window) {
  if (auto st = prepare_private_dir(dir); !st) return std::move(st).take_error();
  const auto lock_path = dir / "instance.lock";
  const auto socket_path = dir / "instance.sock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return err("open " + lock_path.native() + ": " + last_os_error());
  // The kernel drops this lock when its last descriptor closes, even after a crash, so the lock
  // rather than a leftover socket file shows whether an instance is running.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    auto listener = LaunchListener::listen(socket_path);
    if (!listener) {
      ::close(lock_fd);
      return std::move(listener).take_error();
    }
    // The lock descriptor goes to the caller along with the listener; closing it early would let a
    // second process become the running instance.
    return InstanceRole(Primary{std::move(*listener), lock_fd});
  }
  // Saved at once, because the close that follows may change errno. Only EWOULDBLOCK means that
  // another process holds the lock.
  const int lock_errno = errno;
  ::close(lock_fd);
  if (lock_errno != EWOULDBLOCK) return err("lock " + lock_path.native() + ": " + os_error_text(lock_errno));

  // The holder may still be on its way to listening: retry for a short while.
  const auto give_up = Clock::now() + hand_over_window;
  // This text is what the caller gets if the window is zero and no attempt is made.
  Status last = err("the running instance did not answer");
  while (Clock::now() < give_up) {
    last = send_launch_message(socket_path, msg, hand_over_window);
    if (last) return InstanceRole(HandedOver{});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return InstanceRole(HandOverFailed{last.error()});
}

}  // namespace korvalin::platform
