// One SSH terminal session against OpenSSH's own client, both talking to a throwaway sshd on loopback with the
// same cipher, in the same run:
//  - output throughput: `cat` of a large file in the remote pseudo-terminal, first to last output byte, through
//    our pump and the Base64 "ssh-data" path into an emitter that keeps nothing, against `ssh -tt -c CIPHER ...
//    cat FILE` read from a pipe; both clocks start at the file's first bytes (our session types the command into
//    an interactive shell, whose start-up must not count);
//  - keystroke round trip: one byte sent, its echo received, against the same through OpenSSH on a local pty.
// Each figure is measured in several rounds, ours and OpenSSH's alternating; prints the rates, the round-trip
// times and the median of the per-round ratios. The emitter acknowledges output as it arrives, as a page that keeps
// up does (output flow control).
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

// Microseconds from one byte sent to its echo, per keystroke, through our session (remote `cat` on the pty).
std::vector<double> our_round_trips(const Sshd& sshd, int count) {
  OurSession s(sshd, "exec cat");
  s.emitter->wait_quiet(std::chrono::milliseconds(500));
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto seen = s.emitter->events();
    const auto start = Clock::now();
    if (!s.manager->send(s.id, {static_cast<std::uint8_t>('a' + i % 26)})) die("send failed");
    if (!s.emitter->wait_event_after(seen, std::chrono::seconds(5))) die("no echo through our session");
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    s.emitter->wait_quiet(std::chrono::milliseconds(2));
  }
  s.manager->close(s.id);
  s.emitter->wait_closed();
  return times;
}

// The same through OpenSSH's client running on a local pseudo-terminal, as a user's terminal would run it.
std::vector<double> openssh_round_trips(const Sshd& sshd, const std::string& cipher, int count) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) die("pty");
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  // Raw from the start: the local line discipline must not echo a byte before the remote side does.
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  auto argv = ssh_argv(sshd, cipher);
  argv.push_back("cat");
  const pid_t pid = spawn(argv, slave, slave);
  ::close(slave);
  char buf[4096];
  auto drain_until_quiet = [&](int quiet_ms) {
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, quiet_ms) > 0) {
      if (::read(master, buf, sizeof buf) <= 0) die("OpenSSH's session ended");
    }
  };
  // Ready once a probe byte comes back.
  for (;;) {
    if (::write(master, "z", 1) != 1) die("pty write");
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) break;
  }
  drain_until_quiet(500);
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    const auto start = Clock::now();
    if (::write(master, &c, 1) != 1) die("pty write");
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0 || ::read(master, buf, sizeof buf) <= 0) die("no echo through OpenSSH");
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    drain_until_quiet(2);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return times;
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
      const double ours = median(our_round_trips(sshd, keystrokes));
      const double theirs = median(openssh_round_trips(sshd, cipher, keystrokes));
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
