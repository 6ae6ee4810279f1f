/*
 * Puts real sshd processes behind one listening socket: an acceptor thread gives each connection
 * its own `sshd -i`, joined by pipes, and a relay thread per link copies bytes both ways. Test
 * calls steer the relays through atomics, plus a control pipe where a sleeping relay must wake.
 * Keys, accounts and configuration are written before the socket opens, because each sshd reads
 * them when it starts. The list of links is guarded by a mutex, and links are destroyed outside
 * it, since that waits for a thread and a process.
 */
#include "support/sshd_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/tcp_test_server.hpp"

namespace korvalin::testing {
namespace {

// Serves pipes and sockets alike and loops over partial writes. The relay takes false as the end
// of that direction.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const auto w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// "ed25519" gives host_ed25519. Key creation, configuration and fingerprint lookup all go through
// this name.
std::string key_file_name(const std::string& type) { return "host_" + type; }

}  // namespace

// One accepted connection: the client's socket, the pipes of its sshd, and the thread relaying between them.
struct TestSshd::Link {
  int client = -1;
  int to_sshd = -1;    // sshd's stdin
  int from_sshd = -1;  // sshd's stdout
  // The relay polls [0] and signal() writes to [1]: 'x' ends the relay, another byte makes it look
  // at `stalled` again.
  int control[2] = {-1, -1};
  std::atomic<bool> stalled{false};
  std::atomic<bool> client_alive{true};    // the client has not closed its end
  std::atomic<long long> budget{-1};       // bytes still carried before the link is cut; -1: no limit
  std::atomic<std::size_t> slow_bytes{0};  // server-to-client bytes per `slow_every`; 0: no limit
  std::atomic<long long> slow_every_ms{0};
  ChildProcess sshd;
  std::thread relay;

  // Runs until both directions have ended, the link is cut or 'x' arrives. Either direction may
  // end first while the other goes on.
  void run() {
    bool client_open = true, sshd_open = true;
    char buf[65536];
    while (client_open || sshd_open) {
      // poll ignores entries with descriptor -1, so a stalled or finished direction is simply left
      // out. During a stall unread bytes stay in the kernel's buffers and flow on after the
      // resume.
      pollfd fds[3] = {{control[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
      if (!stalled) {
        if (client_open) fds[1].fd = client;
        if (sshd_open) fds[2].fd = from_sshd;
      }
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Handled before any data, and the loop starts over, because the poll set was built for the
      // old state.
      if (fds[0].revents != 0) {
        char c = 0;
        if (::read(control[0], &c, 1) != 1 || c == 'x') break;
        continue;  // 's': stalled changed
      }
      if (fds[1].revents != 0) {
        const auto n = ::read(client, buf, sizeof buf);
        const auto pass = within_budget(n);
        if (n <= 0) client_alive = false;
        // At the client's end of input, closing the pipe gives sshd its own end of input, while
        // its remaining output can still reach the client. The field becomes -1 so that the
        // descriptor is not closed twice.
        if (pass <= 0 || !write_all(to_sshd, buf, static_cast<std::size_t>(pass))) {
          client_open = false;
          ::close(to_sshd);
          to_sshd = -1;
        }
        // Fewer bytes passed than were read means that the budget ran out inside this chunk.
        if (pass < n) return cut();
      }
      if (fds[2].revents != 0) {
        const std::size_t slow = slow_bytes.load();
        // In slow mode one small read is followed by a pause: 1000 bytes every 100 ms gives at
        // most about 10 kB a second. The pause holds up the client's direction too, as one thread
        // carries both.
        const auto n = ::read(from_sshd, buf, slow > 0 ? std::min(slow, sizeof buf) : sizeof buf);
        const auto pass = within_budget(n);
        if (pass <= 0 || !write_all(client, buf, static_cast<std::size_t>(pass))) {
          sshd_open = false;
          ::shutdown(client, SHUT_WR);
        }
        if (pass < n) return cut();
        if (slow > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_every_ms.load()));
      }
    }
  }

  // The client sees the connection reset; sshd sees its input end.
  void cut() {
    // Only shuts the socket down; the descriptor itself is closed by the destructor after the
    // relay has been joined.
    client_alive = false;
    ::shutdown(client, SHUT_RDWR);
    if (to_sshd >= 0) ::close(to_sshd);
    to_sshd = -1;
  }

  // How much of `n` read bytes may pass before the cut.
  ssize_t within_budget(ssize_t n) {
    // With 100 left and 150 read, 100 pass, 0 remain and the caller cuts. With exactly 100 read,
    // all pass and the cut comes at the next data in either direction. End of input and errors are
    // returned unchanged and use up nothing.
    const long long left = budget.load();
    if (left < 0 || n <= 0) return n;
    const ssize_t pass = std::min<ssize_t>(n, static_cast<ssize_t>(left));
    budget = left - pass;
    return pass;
  }

  // Needed because a relay may sleep in poll without a timeout and would not notice a changed
  // flag.
  void signal(char c) {
    if (control[1] >= 0) (void)!::write(control[1], &c, 1);
  }

  ~Link() {
    // The byte wakes a relay waiting in poll, and the shutdown frees one blocked writing to a
    // client that does not read. Descriptors are closed only after the join, when the relay can no
    // longer use them.
    signal('x');
    if (client >= 0) ::shutdown(client, SHUT_RDWR);
    if (relay.joinable()) relay.join();
    // Closed pipes let sshd end on its own; the stop only makes sure.
    for (int fd : {client, to_sshd, from_sshd, control[0], control[1]})
      if (fd >= 0) ::close(fd);
    sshd.stop();
  }
};

TestSshd::TestSshd(SshdOptions options) : options_(std::move(options)) {
  // sshd running as root needs its privilege-separation folder.
  std::filesystem::create_directories("/run/sshd");
  config_ = dir_ / "sshd_config";
  log_ = dir_ / "sshd.log";
  authorized_ = dir_ / "authorized_keys";
  write_file(authorized_, "");
  // Must come before write_config(), whose check makes sshd load the host keys.
  make_host_keys();
  if (options_.password_user) make_password_user();
  write_config();

  const LoopbackListener listener = listen_on_loopback(64);
  listen_fd_ = listener.fd;
  port_ = listener.port;
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestSshd::~TestSshd() {
  (void)!::write(stop_pipe_[1], "x", 1);
  // With the acceptor gone, no link or silent connection can be added while the lists are emptied.
  acceptor_.join();
  std::vector<std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(mu_);
    links.swap(links_);
    for (int fd : silent_fds_) ::close(fd);
  }
  links.clear();
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]})
    if (fd >= 0) ::close(fd);
}

void TestSshd::make_host_keys() {
  for (const auto& type : options_.host_key_types) {
    const auto path = dir_ / key_file_name(type);
    // ssh-keygen asks before overwriting, so old files go first. A running sshd keeps the key it
    // loaded; the next connection's sshd loads the new one.
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + ".pub");
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-N", "", "-t", type, "-f", path.string()};
    if (type == "rsa") argv.insert(argv.end(), {"-b", "2048"});
    run_checked(argv);
  }
}

void TestSshd::replace_host_keys() { make_host_keys(); }

std::string TestSshd::host_key_fingerprint(const std::string& type) const {
  const auto out =
      run_checked({"ssh-keygen", "-l", "-E", "sha256", "-f", (dir_ / (key_file_name(type) + ".pub")).string()});
  // The line reads "256 SHA256:… comment (ED25519)", and the second field is the fingerprint.
  std::istringstream in(out);
  std::string bits, fp;
  in >> bits >> fp;
  return fp;
}

// Writes copies of the account files with one more user; the system's own files are only read.
// serve() mounts the copies over them for its sshd. Reading /etc/shadow takes root rights.
void TestSshd::make_password_user() {
  const auto home = dir_ / "home";
  std::filesystem::create_directories(home);
  std::string hash = run_checked({"openssl", "passwd", "-6", kPassword});
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  auto add_line = [](const std::filesystem::path& from, const std::filesystem::path& to, const std::string& line) {
    std::string text = read_file(from);
    // Without this, a file lacking its final newline would have the new entry glued to its last
    // one.
    if (!text.empty() && text.back() != '\n') text += '\n';
    write_file(to, text + line + "\n");
  };
  add_line("/etc/passwd", dir_ / "passwd", kPasswordUser + ":x:60123:60123::" + home.string() + ":/bin/sh");
  add_line("/etc/shadow", dir_ / "shadow", kPasswordUser + ":" + hash + ":19000:0:99999:7:::");
  add_line("/etc/group", dir_ / "group", kPasswordUser + ":x:60123:");
}

void TestSshd::write_config() {
  std::ostringstream c;
  for (const auto& type : options_.host_key_types) c << "HostKey " << (dir_ / key_file_name(type)).string() << "\n";
  c << "AuthorizedKeysFile " << authorized_.string() << "\n"
    << "StrictModes no\n"  // the temporary folder's modes would be refused
    << "UsePAM no\n"
    << "PidFile none\n"
    << "PermitRootLogin yes\n"
    << "PasswordAuthentication yes\n"
    << "KbdInteractiveAuthentication no\n"
    << "AllowTcpForwarding yes\n"
    << "PermitTTY yes\n"
    << "UseDNS no\n"
    << "PrintMotd no\n"
    << "PrintLastLog no\n"
    << "LogLevel DEBUG1\n";
  if (options_.sftp_subsystem) c << "Subsystem sftp " << *options_.sftp_subsystem << "\n";
  // They come last, and sshd keeps the first value it reads for a keyword such as UsePAM, so an
  // extra line cannot override one above. A Match block here leaves the general settings
  // untouched.
  for (const auto& line : options_.extra_config) c << line << "\n";
  write_file(config_, c.str());
  // sshd's test mode reports a bad option here as a test failure with its message, where otherwise
  // each login would fail without a clear cause.
  const auto check = run_command({find_program("sshd"), "-t", "-f", config_.string()});
  if (check.status != 0) ADD_FAILURE() << "sshd refuses its configuration: " << check.output;
}

// sshd reads the file at each login, so a new key counts without a restart. The lock keeps two
// callers from losing each other's line between read and write.
void TestSshd::authorize(const std::string& public_line) {
  std::lock_guard lock(mu_);
  write_file(authorized_, read_file(authorized_) + public_line + "\n");
}

void TestSshd::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    // The mode is looked at once per connection, so set_mode() leaves existing ones alone. Silent
    // sockets stay open until the destructor, as closing them would show the client an end of
    // stream.
    if (mode_ == Mode::Silent) {
      std::lock_guard lock(mu_);
      silent_fds_.push_back(fd);
      continue;
    }
    serve(fd);
  }
}

void TestSshd::serve(int client_fd) {
  auto link = std::make_shared<Link>();
  link->client = client_fd;
  int in[2], out[2];
  // On failure the link goes out of scope, and its destructor closes the client socket.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(link->control, O_CLOEXEC) != 0) return;
  // Append mode lets the sshds of several connections share one log without overwriting each
  // other.
  const int log_fd = ::open(log_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const std::string sshd = find_program("sshd");
  std::vector<std::string> argv;
  if (options_.password_user) {
    // The user exists only in this sshd's private mount namespace, never in the machine's accounts.
    const std::string script =
        "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/shadow && mount --bind \"$3\" /etc/group "
        "&& exec \"$4\" -i -f \"$5\" -E \"$6\"";
    // "sh" fills $0, so the three account files are $1 to $3, sshd $4, its configuration $5 and
    // the log $6. Since unshare and the shell both exec, the child's process id becomes sshd's own
    // and stopping it reaches sshd.
    argv = {"unshare",
            "-m",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            script,
            "sh",
            (dir_ / "passwd").string(),
            (dir_ / "shadow").string(),
            (dir_ / "group").string(),
            sshd,
            config_.string(),
            log_.string()};
  } else {
    argv = {sshd, "-i", "-f", config_.string(), "-E", log_.string()};
  }
  // The parent's copies of the child's pipe ends are closed right after the start; if out[1]
  // stayed open here, the relay would never see the end of sshd's output.
  link->sshd = ChildProcess(argv, in[0], out[1], log_fd);
  ::close(in[0]);
  ::close(out[1]);
  if (log_fd >= 0) ::close(log_fd);
  link->to_sshd = in[1];
  link->from_sshd = out[0];
  // Captures a plain pointer: a shared one would keep the link alive from its own thread, and the
  // destructor that ends the relay would not run. The destructor joins the thread, so the pointer
  // stays valid.
  link->relay = std::thread([l = link.get()] { l->run(); });
  std::lock_guard lock(mu_);
  links_.push_back(std::move(link));
}

void TestSshd::stall_links() {
  std::lock_guard lock(mu_);
  for (auto& l : links_) {
    // The flag is set before the wake-up byte, so the relay finds the new state when it looks.
    l->stalled = true;
    l->signal('s');
  }
}

void TestSshd::resume_links() {
  std::lock_guard lock(mu_);
  for (auto& l : links_) {
    l->stalled = false;
    l->signal('s');
  }
}

void TestSshd::slow_links(std::size_t bytes, std::chrono::milliseconds every) {
  std::lock_guard lock(mu_);
  for (auto& l : links_) {
    // The interval goes first because a non-zero byte count is what switches slow mode on. No
    // wake-up is needed, as both are read with each chunk; zero bytes lifts the limit.
    l->slow_every_ms = every.count();
    l->slow_bytes = bytes;
  }
}

// A link whose sshd has ended still counts until its client closes. A stalled relay does not watch
// the client, so a close during a stall shows only after the resume.
int TestSshd::live_links() {
  std::lock_guard lock(mu_);
  return static_cast<int>(
      std::count_if(links_.begin(), links_.end(), [](const auto& l) { return l->client_alive.load(); }));
}

void TestSshd::drop_links() {
  std::vector<std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock but destroyed after it, so other calls need not wait while relays
    // and sshds end.
    links.swap(links_);
  }
  links.clear();  // each link shuts its socket and stops its sshd
}

void TestSshd::cut_links_after(std::size_t bytes) {
  std::lock_guard lock(mu_);
  // Replaces an earlier budget and leaves later connections unlimited. With 0, the next data in
  // either direction triggers the cut.
  for (auto& l : links_) l->budget = static_cast<long long>(bytes);
}

std::string TestSshd::log() const { return read_file(log_); }

std::uint16_t closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 makes the kernel choose a free port, which getsockname then reveals. The
  // socket never listens and is closed before the port is returned.
  const bool named = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  if (fd >= 0) ::close(fd);
  if (!named) throw std::runtime_error("cannot pick a loopback port");
  return ntohs(addr.sin_port);
}

}  // namespace korvalin::testing
