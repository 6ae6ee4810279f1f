// Our SFTP client against OpenSSH's `sftp`, both talking to a throwaway sshd on loopback with the same cipher, in
// the same run:
//  - download and upload of one large file, each timed end to end as a user runs it (connect, log in, start SFTP,
//    copy, end), ours through the file browser's own download/upload, OpenSSH's as `sftp -b` with one get or put;
//    several rounds, ours and OpenSSH's alternating; prints the rates and the median of the per-round ratios;
//  - our peak memory during one download and one upload of 50 MiB and of the large file: the process's peak
//    resident size (reset just before the copy, on a connection already open) minus its resident size before.
//
//   bench_sftp_throughput [MiB] [rounds]     (defaults 200 and 5)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/runtime.hpp"
#include "loopback_sshd.hpp"
#include "sftp/sftp_manager.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvalin::bench;
using Clock = std::chrono::steady_clock;
using korvalin::sftp::SftpManager;

enum class Direction { Download, Upload };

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

  void copy(Direction d, const fs::path& from, const fs::path& to) {
    // The manager's coroutines take their texts by reference: they must outlive the call.
    const std::string source = from.string(), target = to.string();
    auto status = run<korvalin::Status>([&] {
      return d == Direction::Download ? manager->download(id, source, target) : manager->upload(id, source, target);
    });
    if (!status) die(std::string(d == Direction::Download ? "download: " : "upload: ") + status.error());
  }
};

double our_seconds(const Sshd& sshd, Direction d, const fs::path& from, const fs::path& to) {
  const auto start = Clock::now();
  {
    OurSession s(sshd);
    s.copy(d, from, to);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double openssh_seconds(const Sshd& sshd, const std::string& cipher, Direction d, const fs::path& from,
                       const fs::path& to) {
  const fs::path batch = sshd.dir / "batch";
  std::ofstream(batch) << (d == Direction::Download ? "get" : "put") << " \"" << from.string() << "\" \"" << to.string()
                       << "\"\n";
  // clang-format off
  std::vector<std::string> argv = {"sftp", "-q", "-b", batch.string(), "-c", cipher, "-P", std::to_string(sshd.port),
                                   "-i", sshd.client_key().string(), "-o", "BatchMode=yes",
                                   "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                   "-o", "Compression=no", "-o", "ControlMaster=no", "-o", "ControlPath=none",
                                   user_name() + "@127.0.0.1"};
  // clang-format on
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("OpenSSH's sftp failed");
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
double peak_growth_mib(const Sshd& sshd, Direction d, const fs::path& from, const fs::path& to) {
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

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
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

    struct Figures {
      const char* name;
      Direction direction;
      std::vector<double> ours, theirs, ratios;
    };
    Figures figures[] = {{"download", Direction::Download, {}, {}, {}}, {"upload", Direction::Upload, {}, {}, {}}};
    std::string cipher;
    for (int round = 0; round < rounds; ++round) {
      for (Figures& f : figures) {
        const double ours = our_seconds(sshd, f.direction, large, copy);
        check_copy(large, copy);
        if (cipher.empty()) cipher = sshd.negotiated_cipher();
        const double theirs = openssh_seconds(sshd, cipher, f.direction, large, copy);
        check_copy(large, copy);
        const double mb = static_cast<double>(mib);
        f.ours.push_back(mb / ours);
        f.theirs.push_back(mb / theirs);
        f.ratios.push_back(theirs / ours);
        std::printf("round %d %s: ours %.1f MiB/s (%.3f s), OpenSSH sftp %.1f MiB/s (%.3f s)\n", round + 1, f.name,
                    mb / ours, ours, mb / theirs, theirs);
      }
    }

    std::printf("file: %llu MiB, cipher: %s, rounds: %d\n", static_cast<unsigned long long>(mib), cipher.c_str(),
                rounds);
    for (const Figures& f : figures) {
      std::printf(
          "%s: ours %.1f MiB/s, OpenSSH sftp %.1f MiB/s (medians); ratio ours/OpenSSH (median of rounds): "
          "%.2f (goal >= 1.0)\n",
          f.name, median(f.ours), median(f.theirs), median(f.ratios));
    }

    const auto small = make_file(dir, 50, "small");
    for (const auto& [file, size] : {std::pair{small, std::uint64_t{50}}, std::pair{large, mib}}) {
      const double down = peak_growth_mib(sshd, Direction::Download, file, copy);
      check_copy(file, copy);
      const double up = peak_growth_mib(sshd, Direction::Upload, file, copy);
      check_copy(file, copy);
      std::printf("peak RSS growth, %llu MiB file: download %.1f MiB, upload %.1f MiB (goal < 32)\n",
                  static_cast<unsigned long long>(size), down, up);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
