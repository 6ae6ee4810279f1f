/*
 * The Sshd constructor writes keys and a configuration into the caller's folder, forks the server
 * and returns once its port accepts connections. Callers then connect with port, user_name() and
 * client_key(), and can read the agreed cipher back from the log. Failures end the process through
 * die(), which finds the server in running_sshd, so the header supports one live Sshd at a time.
 */
#pragma once
// What the loopback benchmarks share: a throwaway OpenSSH sshd (with SFTP), a test file, medians, and a way out
// that names the benchmark.
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvalin::bench {

namespace fs = std::filesystem;

// The running sshd, stopped by die() too: exit() runs no destructors of locals.
inline pid_t running_sshd = -1;

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  // The guard matters because kill() with pid -1 would signal every process this user may signal.
  if (running_sshd > 0) ::kill(running_sshd, SIGTERM);
  std::exit(1);
}

inline void run_checked(const std::string& command) {
  if (std::system(command.c_str()) != 0) die("failed: " + command);
}

// A file that cannot be opened reads as empty text, so die() can still report a start that left no
// log.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binding to port 0 lets the kernel pick a port, and getsockname() reads it back. The socket is
// closed so that sshd can bind the same number.
inline std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    die("no free loopback port");
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline bool port_open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A throwaway sshd on loopback serving shells and SFTP (internal-sftp): its own host key, one authorized client
// key, stopped by its PID.
struct Sshd {
  fs::path dir;
  std::uint16_t port = 0;
  pid_t pid = -1;

  // The folder must exist and hold no keys from an earlier run: copy_file throws when its target
  // is already there.
  explicit Sshd(fs::path folder) : dir(std::move(folder)) {
    fs::create_directories("/run/sshd");  // the privilege-separation folder
    run_checked("ssh-keygen -q -N '' -t ed25519 -f '" + (dir / "host").string() + "'");
    run_checked("ssh-keygen -q -N '' -t ed25519 -f '" + client_key().string() + "'");
    fs::copy_file(client_key().string() + ".pub", dir / "authorized_keys");
    port = free_port();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // sshd starts. DEBUG1 makes sshd log the line negotiated_cipher() looks for.
    std::ofstream(dir / "sshd_config") << "ListenAddress 127.0.0.1:" << port << "\n"
                                       << "HostKey " << (dir / "host").string() << "\n"
                                       << "AuthorizedKeysFile " << (dir / "authorized_keys").string() << "\n"
                                       << "StrictModes no\nUsePAM no\nPidFile none\n"
                                       << "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                                       << "UseDNS no\nPrintMotd no\nPrintLastLog no\nLogLevel DEBUG1\n"
                                       << "Subsystem sftp internal-sftp\n";
    // With -D sshd stays in the foreground, so this pid remains the server's own and can be
    // signalled and reaped.
    pid = ::fork();
    if (pid == 0) {
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", (dir / "sshd_config").c_str(), "-E", log().c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Set before the wait below, whose die() must be able to stop the server.
    running_sshd = pid;
    // Up to 500 tries 10 ms apart, about five seconds; a failed exec also shows up here, as a port
    // that never opens.
    for (int i = 0; i < 500 && !port_open(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!port_open(port)) die("sshd did not start: " + read_text(log()));
  }
  ~Sshd() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      // Once reaped, the pid may be reused, so a later die() must not signal it.
      running_sshd = -1;
    }
  }
  // A copy would signal and reap the same pid a second time.
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  fs::path client_key() const { return dir / "client"; }
  fs::path log() const { return dir / "sshd.log"; }

  // The cipher the first connection negotiated, from the server's own log.
  std::string negotiated_cipher() const {
    const std::string text = read_text(log());
    const std::string tag = "server->client cipher: ";
    const auto at = text.find(tag);
    if (at == std::string::npos) die("no cipher in sshd's log");
    const auto from = at + tag.size();
    // Takes the word after the tag: "server->client cipher: aes128-ctr MAC: ..." gives
    // "aes128-ctr".
    return text.substr(from, text.find(' ', from) - from);
  }
};

inline std::string user_name() {
  const char* u = std::getenv("USER");
  return u && *u ? u : "root";
}

// Takes its own copy to sort. An even count gives the upper middle value: 1, 2, 3, 4 gives 3.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// `mib` MiB of text lines at dir/name.
inline fs::path make_file(const fs::path& dir, std::uint64_t mib, const std::string& name = "data") {
  const auto path = dir / name;
  std::string line = "the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHI\n";
  std::string block;
  while (block.size() < (1 << 20)) block += line;
  // The 65-byte line overshoots to 1048580 bytes; cutting four makes each block exactly 1 MiB, so
  // the file size is exactly `mib` MiB.
  block.resize(1 << 20);
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return path;
}

}  // namespace korvalin::bench
