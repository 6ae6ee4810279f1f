// One SSH terminal session against OpenSSH's own client, both talking to a throwaway sshd on loopback with the
// same cipher, in the same run:
//  - output throughput: `cat` of a large file in the remote pseudo-terminal, first to last output byte, through
//    our pump and the Base64 "ssh-data" path into an emitter that keeps nothing, against `ssh -tt -c CIPHER ...
//    cat FILE` read from a pipe; both clocks start at the file's first bytes (our session types the command into
//    an interactive shell, whose start-up must not count);
//  - keystroke round trip: one byte sent, its echo received, against the same through OpenSSH on a local pty. Both
//    remote ends run the same program on a terminal it puts in raw mode without echo itself, so the echo is always
//    the program's own write: OpenSSH would hand its local terminal's modes on to the remote terminal while ours
//    keeps the server's defaults, and an echo by the remote line discipline skips the program altogether.
// Each figure is measured in several rounds: throughput ours then OpenSSH's, round trips with both sessions open,
// taking turns keystroke by keystroke. Prints the rates, the round-trip times and the median of the per-round
// ratios. The emitter acknowledges output as it arrives, as a page that keeps up does (output flow control).
//
//   bench_ssh_throughput [MiB] [keystrokes] [rounds]     (defaults 128, 200 and 5)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/runtime.hpp"
#include "loopback_sshd.hpp"
#include "output_counter.hpp"
#include "ssh/terminal_session.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvalin::bench;

// The remote program of the round trips, for both clients; it says when it is ready in a text that the echo of the
// typed command line does not hold.
constexpr const char* kEchoProgram = "stty raw -echo; echo ECHO''READY; exec cat";
constexpr const char* kEchoReady = "ECHOREADY";

// The line make_file repeats; its start marks the file's first bytes in the output.
constexpr std::string_view kFileText = "the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHI\n";

struct OurSession {
  std::shared_ptr<OutputCounter> emitter = std::make_shared<OutputCounter>();
  std::shared_ptr<korvalin::session::SessionManager> manager = std::make_shared<korvalin::session::SessionManager>();
  std::string id;

  OurSession(const Sshd& sshd, std::optional<std::string> startup, std::string marker = {}) {
    emitter->marker = std::move(marker);
    korvalin::ssh::ConnectParams p;
    p.host = "127.0.0.1";
    p.port = sshd.port;
    p.user = user_name();
    p.auth = "key";
    p.keyPath = sshd.client_key().string();
    p.startup = std::move(startup);
    std::promise<korvalin::Result<std::string>> started;
    asio::co_spawn(
        korvalin::runtime_executor(),
        [&]() -> asio::awaitable<void> {
          started.set_value(co_await korvalin::ssh::start_ssh_session(emitter, manager, p));
        },
        asio::detached);
    emitter->acks = manager;
    auto r = started.get_future().get();
    if (!r) die("ssh session: " + r.error());
    id = *r;
    emitter->set_session(id);
  }
};

Rate our_throughput(const Sshd& sshd, const fs::path& file) {
  OurSession s(sshd, "exec cat '" + file.string() + "'", std::string(kFileText.substr(0, 20)));
  s.emitter->wait_closed();
  return s.emitter->rate();
}

std::vector<std::string> ssh_argv(const Sshd& sshd, const std::string& cipher) {
  return {"ssh",
          "-tt",
          "-q",
          "-c",
          cipher,
          "-p",
          std::to_string(sshd.port),
          "-i",
          sshd.client_key().string(),
          "-o",
          "BatchMode=yes",
          "-o",
          "StrictHostKeyChecking=no",
          "-o",
          "UserKnownHostsFile=/dev/null",
          "-o",
          "Compression=no",
          "-o",
          "ControlMaster=no",
          "-o",
          "ControlPath=none",
          user_name() + "@127.0.0.1"};
}

pid_t spawn(std::vector<std::string> argv, int in, int out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (::isatty(in)) ::ioctl(in, TIOCSCTTY, 0);
    ::dup2(in, 0);
    ::dup2(out, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

Rate openssh_throughput(const Sshd& sshd, const std::string& cipher, const fs::path& file) {
  auto argv = ssh_argv(sshd, cipher);
  argv.push_back("cat '" + file.string() + "'");
  int out[2];
  if (::pipe(out) != 0) die("pipe");
  const int null = ::open("/dev/null", O_RDONLY);
  const pid_t pid = spawn(argv, null, out[1]);
  ::close(null);
  ::close(out[1]);
  std::vector<char> buf(65536);
  Rate r;
  Clock::time_point first, last;
  for (;;) {
    const ssize_t n = ::read(out[0], buf.data(), buf.size());
    if (n <= 0) break;
    if (r.bytes == 0) first = Clock::now();
    last = Clock::now();
    r.bytes += static_cast<std::uint64_t>(n);
  }
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  r.seconds = std::chrono::duration<double>(last - first).count();
  return r;
}

// One byte sent, its echo awaited: microseconds, through our session.
class OurEcho {
 public:
  explicit OurEcho(const Sshd& sshd) : s_(sshd, kEchoProgram, kEchoReady) {
    // The shell's start-up may be long and silent, and a byte typed before the terminal is raw is echoed by it.
    if (!s_.emitter->wait_marker(std::chrono::seconds(60))) die("the remote program did not start");
    s_.emitter->wait_quiet(std::chrono::milliseconds(100));
  }
  ~OurEcho() {
    s_.manager->close(s_.id);
    s_.emitter->wait_closed();
  }
  OurEcho(const OurEcho&) = delete;
  OurEcho& operator=(const OurEcho&) = delete;

  double keystroke(char c) {
    const auto seen = s_.emitter->events();
    const auto start = Clock::now();
    if (!s_.manager->send(s_.id, {static_cast<std::uint8_t>(c)})) die("send failed");
    if (!s_.emitter->wait_event_after(seen, std::chrono::seconds(5))) die("no echo through our session");
    const auto end = Clock::now();
    s_.emitter->wait_quiet(std::chrono::milliseconds(2));
    return std::chrono::duration<double, std::micro>(end - start).count();
  }

 private:
  OurSession s_;
};

// The same through OpenSSH's client running on a local pseudo-terminal, as a user's terminal would run it.
class OpenSshEcho {
 public:
  OpenSshEcho(const Sshd& sshd, const std::string& cipher) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) die("pty");
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    // Raw from the start: the local line discipline must not echo a byte before the remote side does.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    auto argv = ssh_argv(sshd, cipher);
    argv.push_back(kEchoProgram);
    pid_ = spawn(argv, slave, slave);
    ::close(slave);
    // Ready once a probe byte comes back.
    for (;;) {
      if (::write(master_, "z", 1) != 1) die("pty write");
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) break;
    }
    drain_until_quiet(500);
  }
  ~OpenSshEcho() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(master_);
  }
  OpenSshEcho(const OpenSshEcho&) = delete;
  OpenSshEcho& operator=(const OpenSshEcho&) = delete;

  double keystroke(char c) {
    const auto start = Clock::now();
    if (::write(master_, &c, 1) != 1) die("pty write");
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0 || ::read(master_, buf_, sizeof buf_) <= 0) die("no echo through OpenSSH");
    const auto end = Clock::now();
    drain_until_quiet(2);
    return std::chrono::duration<double, std::micro>(end - start).count();
  }

 private:
  void drain_until_quiet(int quiet_ms) {
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, quiet_ms) > 0) {
      if (::read(master_, buf_, sizeof buf_) <= 0) die("OpenSSH's session ended");
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  char buf_[4096];
};

// Median round trips of one round, ours and OpenSSH's: both sessions are open at once and take turns keystroke
// by keystroke (who goes first alternates), so a change of the machine's load meets both alike.
std::pair<double, double> round_trips(const Sshd& sshd, const std::string& cipher, int count) {
  OurEcho ours(sshd);
  OpenSshEcho theirs(sshd, cipher);
  std::vector<double> our_times, their_times;
  for (int i = 0; i < count; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    if (i % 2 == 0) {
      our_times.push_back(ours.keystroke(c));
      their_times.push_back(theirs.keystroke(c));
    } else {
      their_times.push_back(theirs.keystroke(c));
      our_times.push_back(ours.keystroke(c));
    }
  }
  return {median(our_times), median(their_times)};
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 128;
  const int keystrokes = argc > 2 ? std::atoi(argv[2]) : 200;
  const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
  char tmpl[] = "/tmp/korvalin-bench-ssh-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) die("mkdtemp");
  const fs::path dir = tmpl;
  // The host key our client accepts on first use goes into a configuration folder of the run's own.
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::unsetenv("SSH_AUTH_SOCK");
  (void)korvalin::runtime();
  {
    Sshd sshd(dir);
    const auto file = make_file(dir, mib);

    std::vector<double> ours_rates, theirs_rates, rate_ratios;
    std::string cipher;
    for (int round = 0; round < rounds; ++round) {
      const Rate ours = our_throughput(sshd, file);
      if (cipher.empty()) cipher = sshd.negotiated_cipher();
      const Rate theirs = openssh_throughput(sshd, cipher, file);
      ours_rates.push_back(ours.mib_per_s());
      theirs_rates.push_back(theirs.mib_per_s());
      rate_ratios.push_back(ours.mib_per_s() / theirs.mib_per_s());
      std::printf("round %d: session %.1f MiB/s (%llu bytes), OpenSSH %.1f MiB/s (%llu bytes)\n", round + 1,
                  ours.mib_per_s(), static_cast<unsigned long long>(ours.bytes), theirs.mib_per_s(),
                  static_cast<unsigned long long>(theirs.bytes));
    }
    std::vector<double> ours_rtts, theirs_rtts, rtt_ratios;
    for (int round = 0; round < rounds; ++round) {
      const auto [ours, theirs] = round_trips(sshd, cipher, keystrokes);
      ours_rtts.push_back(ours);
      theirs_rtts.push_back(theirs);
      rtt_ratios.push_back(ours / theirs);
      std::printf("round %d: keystroke round trip session %.0f us, OpenSSH %.0f us\n", round + 1, ours, theirs);
    }

    std::printf("file: %llu MiB, cipher: %s, rounds: %d\n", static_cast<unsigned long long>(mib), cipher.c_str(),
                rounds);
    std::printf("ssh session: %.1f MiB/s (median)\n", median(ours_rates));
    std::printf("OpenSSH:     %.1f MiB/s (median)\n", median(theirs_rates));
    std::printf("throughput ratio session/OpenSSH (median of rounds): %.2f (goal >= 1.0)\n", median(rate_ratios));
    std::printf("keystroke round trip (medians of %d): session %.0f us, OpenSSH %.0f us\n", keystrokes,
                median(ours_rtts), median(theirs_rtts));
    std::printf("round-trip ratio session/OpenSSH (median of rounds): %.2f (goal <= 1.0)\n", median(rtt_ratios));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
