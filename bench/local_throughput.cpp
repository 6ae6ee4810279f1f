// Output throughput of one local session (`cat` of a large file inside the shell, through the real reader thread
// and the Base64 "ssh-data" path into an emitter that keeps nothing) against the same file read from a bare
// pseudo-terminal by a minimal read loop. Prints both rates, their ratio and the memory growth during the session.
//
//   bench_local_throughput [MiB]     (default 256)
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/runtime.hpp"
#include "local/local_session.hpp"
#include "output_counter.hpp"
#include "session/output_flow.hpp"

namespace {

using korvalin::bench::Clock;
using korvalin::bench::Rate;

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

std::filesystem::path make_file(std::uint64_t mib) {
  const auto path = std::filesystem::temp_directory_path() / ("korvalin-bench-" + std::to_string(::getpid()));
  std::string line = "the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHI\n";
  std::string block;
  while (block.size() < (1 << 20)) block += line;
  block.resize(1 << 20);
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return path;
}

// `cat file` on a fresh pseudo-terminal, read by the plainest loop there is.
Rate bare_pty(const std::filesystem::path& file) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) std::abort();
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
    ::execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(slave);
  std::vector<char> buf(8192);
  Rate r;
  Clock::time_point first, last;
  for (;;) {
    const ssize_t n = ::read(master, buf.data(), buf.size());
    if (n <= 0) break;  // EIO once cat has gone
    if (r.bytes == 0) first = Clock::now();
    last = Clock::now();
    r.bytes += static_cast<std::uint64_t>(n);
  }
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  r.seconds = std::chrono::duration<double>(last - first).count();
  return r;
}

Rate local_session(const std::filesystem::path& file, long* rss_growth_kib) {
  auto emitter = std::make_shared<korvalin::bench::OutputCounter>();
  long max_rss = 0;
  emitter->every(16u << 20, [&max_rss] { max_rss = std::max(max_rss, rss_kib()); });
  auto manager = std::make_shared<korvalin::session::SessionManager>();
  korvalin::local::LocalParams params;
  params.shell = "sh";
  params.startup = "exec cat '" + file.string() + "'";
  const long rss_before = rss_kib();
  std::promise<korvalin::Result<std::string>> started;
  asio::co_spawn(
      korvalin::runtime_executor(),
      [&]() -> asio::awaitable<void> {
        started.set_value(co_await korvalin::local::spawn_local_shell(emitter, manager, params));
      },
      asio::detached);
  auto id = started.get_future().get();
  if (!id) {
    std::fprintf(stderr, "spawn failed: %s\n", id.error().c_str());
    std::exit(1);
  }
  emitter->wait_closed();
  *rss_growth_kib = max_rss - rss_before;
  return emitter->rate();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const auto file = make_file(mib);
  (void)korvalin::runtime();
  // The emitter stands for a page that keeps up: output flow control never holds the session back.
  korvalin::session::OutputFlow::set_default_marks({UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX});

  Rate best_bare, best_session;
  long growth = 0;
  for (int round = 0; round < 2; ++round) {
    const Rate b = bare_pty(file);
    long g = 0;
    const Rate s = local_session(file, &g);
    if (b.mib_per_s() > best_bare.mib_per_s()) best_bare = b;
    if (s.mib_per_s() > best_session.mib_per_s()) best_session = s;
    growth = std::max(growth, g);
    std::printf("round %d: bare %.1f MiB/s (%llu bytes), session %.1f MiB/s (%llu bytes)\n", round + 1, b.mib_per_s(),
                static_cast<unsigned long long>(b.bytes), s.mib_per_s(), static_cast<unsigned long long>(s.bytes));
  }
  std::filesystem::remove(file);

  std::printf("file: %llu MiB\n", static_cast<unsigned long long>(mib));
  std::printf("bare pty:      %.1f MiB/s\n", best_bare.mib_per_s());
  std::printf("local session: %.1f MiB/s\n", best_session.mib_per_s());
  std::printf("memory growth during the session: %ld KiB\n", growth);
  std::printf("ratio session/bare: %.2f (goal >= 0.80)\n", best_session.mib_per_s() / best_bare.mib_per_s());
  return 0;
}
