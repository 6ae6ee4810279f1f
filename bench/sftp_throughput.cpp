// Our SFTP client against OpenSSH's `sftp`, both talking to a throwaway sshd on loopback with the same cipher, in
// the same run:
//  - download and upload of one large file, each timed end to end as a user runs it (connect, log in, start SFTP,
//    copy, end), ours through the file browser's own download/upload, OpenSSH's as `sftp -f -b` with one get or
//    put (-f: its put then sends the same fsync ours sends at the end of an upload);
//  - the floor: our SSH channel alone reading the file through a remote `cat` (read through the byte stream the
//    SFTP client reads, bytes dropped) against `ssh … cat` into the null device. A download cannot beat what our
//    channel carries: when this ratio is below 1.0, it bounds the download's;
//  - several rounds, ours and OpenSSH's alternating; prints each round, the rates and the median of the per-round
//    ratios, and the load average before and after;
//  - our peak memory during one download and one upload of 50 MiB and of the large file: the process's peak
//    resident size (reset just before the copy, on a connection already open) minus its resident size before.
//
//   bench_sftp_throughput [MiB] [rounds] [download|upload|floor|all]     (defaults 200, 5 and all)
//
// One part alone (for a profile: `perf record -g -- bench_sftp_throughput 200 3 download`, then the report of the
// korvalin-* threads) skips the memory figures.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/async_support.hpp"
#include "core/runtime.hpp"
#include "loopback_sshd.hpp"
#include "sftp/sftp_manager.hpp"
#include "ssh/connect.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvalin::bench;
using Clock = std::chrono::steady_clock;
using korvalin::sftp::SftpManager;

enum class Part { Download, Upload, Floor };

// Runs `make()` (an awaitable factory) on the runtime and waits for its value.
template <class T, class Make>
T run(Make make) {
  std::promise<T> done;
  asio::co_spawn(
      korvalin::runtime_executor(), [&]() -> asio::awaitable<void> { done.set_value(co_await make()); },
      asio::detached);
  return done.get_future().get();
}

korvalin::ssh::ConnectParams params_for(const Sshd& sshd) {
  korvalin::ssh::ConnectParams p;
  p.host = "127.0.0.1";
  p.port = sshd.port;
  p.user = user_name();
  p.auth = "key";
  p.keyPath = sshd.client_key().string();
  return p;
}

// An SFTP session of the file browser's registry, ended when dropped.
struct OurSession {
  std::shared_ptr<SftpManager> manager = std::make_shared<SftpManager>();
  std::string id;

  explicit OurSession(const Sshd& sshd) {
    auto params = params_for(sshd);
    auto opened =
        run<korvalin::Result<std::pair<std::string, std::string>>>([&] { return manager->connect(std::move(params)); });
    if (!opened) die("sftp connect: " + opened.error());
    id = opened->first;
  }
  ~OurSession() { manager->disconnect(id); }

  void copy(Part d, const fs::path& from, const fs::path& to) {
    // The manager's coroutines take their texts by reference: they must outlive the call.
    const std::string source = from.string(), target = to.string();
    auto status = run<korvalin::Status>([&] {
      return d == Part::Download ? manager->download(id, source, target) : manager->upload(id, source, target);
    });
    if (!status) die(std::string(d == Part::Download ? "download: " : "upload: ") + status.error());
  }
};

// Reads `stream` to its end, dropping the bytes: how many, or the error.
asio::awaitable<korvalin::Result<std::uint64_t>> read_to_end(korvalin::ssh::ByteStream& stream) {
  std::vector<char> buf(256 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    auto n = co_await stream.read_some(std::span<char>(buf.data(), buf.size()));
    if (!n) co_return korvalin::err(n.error());
    if (*n == 0) co_return total;
    total += *n;
  }
}

// Connects, starts a shell without a terminal, has it run `cat` on the file and reads the channel to its end
// through the byte stream the SFTP client reads, where the SFTP client reads it: the number of bytes, or the error.
asio::awaitable<korvalin::Result<std::uint64_t>> read_through_cat(korvalin::ssh::ConnectParams params,
                                                                  std::string file) {
  auto connected = co_await korvalin::ssh::connect_with_timeout(std::move(params));
  if (!connected) co_return korvalin::err(connected.error());
  auto channel = co_await connected->handle->open_session();
  if (!channel) co_return korvalin::err(channel.error());
  auto shell = co_await (*channel)->request_shell();
  if (!shell) co_return korvalin::err(shell.error());
  auto stream = korvalin::ssh::channel_stream(*channel);
  const std::string command = "exec cat '" + file + "'\n";
  auto sent = co_await stream->write_all(std::span<const char>(command.data(), command.size()));
  if (!sent) co_return korvalin::err(sent.error());
  co_return co_await korvalin::on_executor(stream->executor(), read_to_end(*stream));
}

double our_seconds(const Sshd& sshd, Part d, const fs::path& from, const fs::path& to) {
  const auto start = Clock::now();
  if (d == Part::Floor) {
    auto params = params_for(sshd);
    const auto got = run<korvalin::Result<std::uint64_t>>([&] { return read_through_cat(params, from.string()); });
    if (!got) die("cat through our channel: " + got.error());
    if (*got != fs::file_size(from)) die("cat through our channel: " + std::to_string(*got) + " bytes");
  } else {
    OurSession s(sshd);
    s.copy(d, from, to);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `argv` with its standard output going to `out` (stdin from the null device) and waits; false when it failed.
bool run_program(std::vector<std::string> argv, const char* out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    const int target = ::open(out, O_WRONLY);
    ::dup2(null, 0);
    ::dup2(target, 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double openssh_seconds(const Sshd& sshd, const std::string& cipher, Part d, const fs::path& from, const fs::path& to) {
  // clang-format off
  std::vector<std::string> common = {"-c", cipher, "-i", sshd.client_key().string(), "-o", "BatchMode=yes",
                                     "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                     "-o", "Compression=no", "-o", "ControlMaster=no", "-o", "ControlPath=none"};
  // clang-format on
  std::vector<std::string> argv;
  if (d == Part::Floor) {
    argv = {"ssh", "-q", "-p", std::to_string(sshd.port)};
    argv.insert(argv.end(), common.begin(), common.end());
    argv.insert(argv.end(), {user_name() + "@127.0.0.1", "exec cat '" + from.string() + "'"});
  } else {
    const fs::path batch = sshd.dir / "batch";
    std::ofstream(batch) << (d == Part::Download ? "get" : "put") << " \"" << from.string() << "\" \"" << to.string()
                         << "\"\n";
    argv = {"sftp", "-q", "-f", "-b", batch.string(), "-P", std::to_string(sshd.port)};
    argv.insert(argv.end(), common.begin(), common.end());
    argv.push_back(user_name() + "@127.0.0.1");
  }
  const auto start = Clock::now();
  const bool ok = run_program(argv, "/dev/null");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok) die(std::string("OpenSSH's ") + argv[0] + " failed");
  return seconds;
}

// A line "Name: <n> kB" of /proc/self/status, in KiB.
long status_kib(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  die("no " + name + " in /proc/self/status");
}

// How far the resident size rose above its level before the copy, in MiB.
double peak_growth_mib(const Sshd& sshd, Part d, const fs::path& from, const fs::path& to) {
  OurSession s(sshd);
  const long before = status_kib("VmRSS");
  // Resets the peak (VmHWM) to the current resident size.
  std::ofstream("/proc/self/clear_refs") << "5";
  s.copy(d, from, to);
  return static_cast<double>(status_kib("VmHWM") - before) / 1024;
}

void check_copy(const fs::path& a, const fs::path& b) {
  if (!fs::exists(b) || fs::file_size(a) != fs::file_size(b)) die("copy of " + a.string() + " incomplete");
  fs::remove(b);
}

std::string load_average() {
  std::string text = read_text("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
  const std::string only = argc > 3 ? argv[3] : "all";
  char tmpl[] = "/tmp/korvalin-bench-sftp-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) die("mkdtemp");
  const fs::path dir = tmpl;
  // The host key our client accepts on first use goes into a configuration folder of the run's own.
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::unsetenv("SSH_AUTH_SOCK");
  (void)korvalin::runtime();
  {
    Sshd sshd(dir);
    const auto large = make_file(dir, mib, "large");
    const auto copy = dir / "copy";
    std::printf("load average (1, 5, 15 min) before: %s\n", load_average().c_str());

    struct Figures {
      const char* name;
      Part part;
      const char* reference;
      std::vector<double> ours, theirs, ratios;
    };
    std::vector<Figures> figures;
    for (const Figures& f : {Figures{"download", Part::Download, "OpenSSH sftp", {}, {}, {}},
                             Figures{"upload", Part::Upload, "OpenSSH sftp -f", {}, {}, {}},
                             Figures{"floor", Part::Floor, "OpenSSH ssh cat", {}, {}, {}}})
      if (only == "all" || only == f.name) figures.push_back(f);
    if (figures.empty()) die("no part named " + only);
    std::string cipher;
    for (int round = 0; round < rounds; ++round) {
      for (Figures& f : figures) {
        const double ours = our_seconds(sshd, f.part, large, copy);
        if (f.part != Part::Floor) check_copy(large, copy);
        if (cipher.empty()) cipher = sshd.negotiated_cipher();
        const double theirs = openssh_seconds(sshd, cipher, f.part, large, copy);
        if (f.part != Part::Floor) check_copy(large, copy);
        const double mb = static_cast<double>(mib);
        f.ours.push_back(mb / ours);
        f.theirs.push_back(mb / theirs);
        f.ratios.push_back(theirs / ours);
        std::printf("round %d %s: ours %.1f MiB/s (%.3f s), %s %.1f MiB/s (%.3f s), ratio %.2f\n", round + 1, f.name,
                    mb / ours, ours, f.reference, mb / theirs, theirs, theirs / ours);
      }
    }

    std::printf("file: %llu MiB, cipher: %s, rounds: %d, load average after: %s\n",
                static_cast<unsigned long long>(mib), cipher.c_str(), rounds, load_average().c_str());
    for (const Figures& f : figures) {
      std::printf("%s: ours %.1f MiB/s, %s %.1f MiB/s (medians); ratio ours/OpenSSH (median of rounds): %.2f%s\n",
                  f.name, median(f.ours), f.reference, median(f.theirs), median(f.ratios),
                  f.part == Part::Floor ? "" : " (goal >= 1.0)");
    }

    if (only == "all") {
      const auto small = make_file(dir, 50, "small");
      for (const auto& [file, size] : {std::pair{small, std::uint64_t{50}}, std::pair{large, mib}}) {
        const double down = peak_growth_mib(sshd, Part::Download, file, copy);
        check_copy(file, copy);
        const double up = peak_growth_mib(sshd, Part::Upload, file, copy);
        check_copy(file, copy);
        std::printf("peak RSS growth, %llu MiB file: download %.1f MiB, upload %.1f MiB (goal < 32)\n",
                    static_cast<unsigned long long>(size), down, up);
      }
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
