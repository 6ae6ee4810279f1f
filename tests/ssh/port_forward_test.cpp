#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ssh/port_forward.hpp"
#include "support/tcp_test_server.hpp"
#include "terminal_test_support.hpp"

namespace korvalin::ssh {
namespace {

using namespace std::chrono_literals;
using terminal_test::TerminalTest;

class SshForwards : public TerminalTest {};

// A loopback socket; listening when asked, else connected to `port` (-1 when refused).
int loopback_socket(std::uint16_t port, bool listen_on_it) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{5, 0};  // a test never hangs on a read
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const int rc = listen_on_it ? ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)
                              : ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc != 0 || (listen_on_it && ::listen(fd, 4) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

std::uint16_t free_port() {
  const int fd = loopback_socket(0, true);
  const auto port = bound_port(fd);
  ::close(fd);
  return port;
}

nlohmann::json forward(std::uint16_t local, const std::string& host, std::uint16_t remote) {
  return {{"localPort", local}, {"remoteHost", host}, {"remotePort", remote}};
}

std::string bound_line(std::uint16_t local, const std::string& host, std::uint16_t remote) {
  return "\x1b[90m[forward] localhost:" + std::to_string(local) + " \u2192 " + host + ":" + std::to_string(remote) +
         "\x1b[0m\r\n";
}

TEST(StatusLine, IsGreyTextAndCrLf) { EXPECT_EQ(status_line("hi"), "\x1b[90mhi\x1b[0m\r\n"); }

// A request through the forward to a loopback HTTP server behind the sshd: the client ends its sending side
// first and still gets the whole answer.
TEST_F(SshForwards, CarriesARequestAndItsAnswerAfterTheClientsHalfClose) {
  const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  std::string request_seen;
  testing::TcpTestServer http([&](int fd) {
    request_seen = testing::read_until_eof(fd);
    testing::write_all_fd(fd, answer);
    ::shutdown(fd, SHUT_WR);
  });
  const auto local = free_port();
  auto p = params();
  p["forwards"] = {forward(local, "127.0.0.1", http.port()), forward(0, "127.0.0.1", http.port())};
  const auto id = open(p);
  ASSERT_TRUE(app->wait_for_output(id, bound_line(local, "127.0.0.1", http.port()))) << app->output(id);
  // Port 0: the system picks one, the line still shows 0.
  ASSERT_TRUE(app->wait_for_output(id, bound_line(0, "127.0.0.1", http.port()))) << app->output(id);

  const int client = loopback_socket(local, false);
  ASSERT_GE(client, 0);
  const std::string request = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
  ASSERT_TRUE(testing::write_all_fd(client, request));
  ::shutdown(client, SHUT_WR);
  EXPECT_EQ(testing::read_until_eof(client), answer);
  ::close(client);
  EXPECT_EQ(request_seen, request);
  disconnect(id);
  EXPECT_TRUE(app->wait_closed(id));
}

TEST_F(SshForwards, PortInUseIsReportedAndTheSessionStillOpens) {
  const int taken = loopback_socket(0, true);
  ASSERT_GE(taken, 0);
  const auto busy = bound_port(taken);
  const auto refused_target = testing::closed_loopback_port();
  const auto local = free_port();
  auto p = params();
  p["forwards"] = {forward(busy, "127.0.0.1", 80), forward(local, "127.0.0.1", refused_target)};
  const auto id = open(p);
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(app->wait_for_output(id, "\x1b[90m[forward] localhost:" + std::to_string(busy) +
                                           " FAILED: Address already in use (os error 98)\x1b[0m\r\n"))
      << app->output(id);
  ASSERT_TRUE(app->wait_for_output(id, bound_line(local, "127.0.0.1", refused_target)));

  // The server cannot reach the target: the local connection is accepted, then closed with nothing sent.
  const int client = loopback_socket(local, false);
  ASSERT_GE(client, 0);
  char byte;
  EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
  ::close(client);

  send(id, "echo still-$((1+1))\n");
  EXPECT_TRUE(app->wait_for_output(id, "still-2")) << app->output(id);
  disconnect(id);
  EXPECT_TRUE(app->wait_closed(id));
  ::close(taken);
}

// The listener ends with the session; a connection being forwarded carries on until it closes.
TEST_F(SshForwards, OpenConnectionOutlivesTheSession) {
  testing::TcpTestServer echo([](int fd) {
    char buf[4096];
    for (;;) {
      const auto n = ::read(fd, buf, sizeof buf);
      if (n <= 0 || !testing::write_all_fd(fd, std::string(buf, static_cast<std::size_t>(n)))) break;
    }
    ::shutdown(fd, SHUT_WR);
  });
  const auto local = free_port();
  auto p = params();
  p["forwards"] = {forward(local, "127.0.0.1", echo.port())};
  const auto id = open(p);
  ASSERT_TRUE(app->wait_for_output(id, bound_line(local, "127.0.0.1", echo.port())));
  const int client = loopback_socket(local, false);
  ASSERT_GE(client, 0);
  char buf[16] = {};
  ASSERT_TRUE(testing::write_all_fd(client, "one"));
  ASSERT_EQ(::recv(client, buf, 3, MSG_WAITALL), 3);

  disconnect(id);
  ASSERT_TRUE(app->wait_closed(id));
  EXPECT_TRUE(app->wait(
      [&] {
    const int late = loopback_socket(local, false);
    if (late >= 0) ::close(late);
    return late < 0;
      },
      5s))
      << "the listener still accepts";

  ASSERT_TRUE(testing::write_all_fd(client, "two"));
  ASSERT_EQ(::recv(client, buf, 3, MSG_WAITALL), 3);
  EXPECT_EQ(std::string(buf, 3), "two");
  ::close(client);
}

}  // namespace
}  // namespace korvalin::ssh
