#pragma once
// A loopback TCP server for tests of forwarded connections and tunnels: every accepted connection is handed to
// `handler` on a thread of its own (blocking socket). Stopped and joined on destruction.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvalin::testing {

class TcpTestServer {
 public:
  explicit TcpTestServer(std::function<void(int fd)> handler);
  ~TcpTestServer();
  TcpTestServer(const TcpTestServer&) = delete;
  TcpTestServer& operator=(const TcpTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // Waits until the handlers started so far have returned, so that what they wrote can be read.
  void wait_handlers();

 private:
  std::function<void(int)> handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
};

// A socket listening on 127.0.0.1 at a port the system picked, and that port; throws when it cannot listen.
struct LoopbackListener {
  int fd;
  std::uint16_t port;
};
LoopbackListener listen_on_loopback(int backlog);

// Blocking helpers for handlers.
std::string read_until_eof(int fd);
bool write_all_fd(int fd, const std::string& data);

}  // namespace korvalin::testing
