#pragma once
// A real OpenSSH sshd for tests, in inetd mode behind a loopback socket that the test owns: every accepted
// connection gets its own `sshd -i`, relayed through the harness so a test can stall or cut the link. Throwaway
// host keys, StrictModes no, UsePAM no, an authorized_keys file of test keys, and (on request) a password user
// that exists only inside the private mount namespace sshd runs in. Every process is stopped by its PID.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace korvalin::testing {

inline const std::string kPasswordUser = "korvtest";
inline const std::string kPassword = "korv test password";

struct SshdOptions {
  std::vector<std::string> host_key_types = {"ed25519"};  // ssh-keygen -t values, offered in this order
  std::vector<std::string> extra_config;                  // sshd_config lines added at the end
  bool password_user = false;
  // The program of the "Subsystem sftp" line, e.g. "internal-sftp -R" (read-only) or "internal-sftp -d <folder>"
  // (the session starts in that folder); none leaves the line out. Extra Subsystem lines would be fatal to sshd.
  std::optional<std::string> sftp_subsystem = "internal-sftp";
};

class TestSshd {
 public:
  enum class Mode {
    Serve,   // each connection is served by a fresh sshd
    Silent,  // connections are accepted and then nothing is ever sent
  };

  explicit TestSshd(SshdOptions options = {});
  ~TestSshd();
  TestSshd(const TestSshd&) = delete;
  TestSshd& operator=(const TestSshd&) = delete;

  std::string host() const { return "127.0.0.1"; }
  std::uint16_t port() const { return port_; }

  // Adds a line "{type} {base64}" to authorized_keys (for root and the password user).
  void authorize(const std::string& public_line);
  // New host keys of the same types: the next connection sees a changed key.
  void replace_host_keys();
  // "SHA256:…" of the current host key of that type, as ssh-keygen prints it.
  std::string host_key_fingerprint(const std::string& type) const;

  void set_mode(Mode mode) { mode_ = mode; }
  // Existing links stop carrying bytes in both directions (the peer sees silence), until resume_links().
  void stall_links();
  void resume_links();
  // Existing links carry at most `bytes` from the server to the client per `every` (a slow line that keeps
  // sending).
  void slow_links(std::size_t bytes, std::chrono::milliseconds every);
  // Existing links are cut.
  void drop_links();
  // Existing links are cut once they have carried `bytes` more bytes (both directions together); the bytes up to
  // that point go through.
  void cut_links_after(std::size_t bytes);

  int accepted() const { return accepted_.load(); }
  // Links whose client has not let go of its end yet (a client that ended its connection closed its socket).
  int live_links();
  std::string log() const;
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  struct Link;
  void accept_loop();
  void serve(int client_fd);
  void write_config();
  void make_host_keys();
  void make_password_user();

  SshdOptions options_;
  TempDir dir_;
  std::filesystem::path config_, log_, authorized_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<Mode> mode_{Mode::Serve};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Link>> links_;
  std::vector<int> silent_fds_;
};

// A loopback port on which nothing listens (connections are refused).
std::uint16_t closed_loopback_port();

}  // namespace korvalin::testing
