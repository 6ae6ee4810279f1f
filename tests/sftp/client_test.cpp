// The client against a scripted server on a socket pair, for answers OpenSSH never gives.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <asio/local/stream_protocol.hpp>

#include "sftp/client.hpp"
#include "support/await_result.hpp"
#include "support/sftp_wire.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace korvalin::testing {
namespace {

// Reads one request and gives its id.
std::uint32_t read_request(int fd) {
  unsigned char head[9];
  std::size_t got = 0;
  while (got < sizeof head) {
    const auto n = ::read(fd, head + got, sizeof head - got);
    if (n <= 0) return 0;
    got += static_cast<std::size_t>(n);
  }
  const std::uint32_t len = (head[0] << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
  std::string rest(len - 5, '\0');
  std::size_t r = 0;
  while (r < rest.size()) {
    const auto n = ::read(fd, rest.data() + r, rest.size() - r);
    if (n <= 0) return 0;
    r += static_cast<std::size_t>(n);
  }
  return (head[5] << 24) | (head[6] << 16) | (head[7] << 8) | head[8];
}

void send_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const auto n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

TEST(ScriptedServer, UnexpectedOversizedUnknownAndBareAnswers) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread server([fd = fds[1]] {
    (void)read_request(fd);  // INIT: 4 bytes after the type, read as an "id"
    send_all(fd, packet(2, u32(3)));
    send_all(fd, packet(105, u32(read_request(fd)) + u32(0)));  // ATTRS to a MKDIR
    const std::uint32_t big = read_request(fd);
    send_all(fd, u32(2 * 1024 * 1024 + 5) + static_cast<char>(101) + u32(big) + std::string(2 * 1024 * 1024, 'z'));
    send_all(fd, packet(101, u32(read_request(fd)) + u32(99) + str("odd") + str("")));  // unknown status code
    const std::uint32_t list = read_request(fd);                                        // OPENDIR
    send_all(fd, packet(102, u32(list) + str("h")));
    const std::uint32_t batch = read_request(fd);  // READDIR
    send_all(fd, packet(104, u32(batch) + u32(1) + str("bare") + str("") + u32(0)));
    send_all(fd, packet(101, u32(read_request(fd)) + u32(1) + str("") + str("")));  // READDIR: end
    send_all(fd, packet(101, u32(read_request(fd)) + u32(0) + str("") + str("")));  // CLOSE
    (void)read_request(fd);
    ::close(fd);
  });
  auto work = [&]() -> asio::awaitable<std::string> {
    asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
    socket.assign(asio::local::stream_protocol(), fds[0]);
    auto session = co_await sftp::SftpSession::start(ssh::socket_stream(std::move(socket)));
    if (!session) co_return "start: " + session.error();
    std::string out;
    auto a = co_await (*session)->mkdir("x");
    out += (a ? std::string("ok") : a.error()) + "|";
    auto b = co_await (*session)->rmdir("y");
    out += (b ? std::string("ok") : b.error()) + "|";
    auto c = co_await (*session)->remove("z");
    out += (c ? std::string("ok") : c.error()) + "|";
    auto d = co_await (*session)->read_dir("d");
    if (!d) co_return out + d.error();
    out += d->at(0).name + (d->at(0).attrs.permissions || d->at(0).attrs.size || d->at(0).attrs.mtime ? "+" : "-");
    co_return out;
  };
  EXPECT_EQ(await_result(work()),
            "Unexpected packet|Limit exceeded: reply of 2097157 bytes|Unknown error 99: odd|bare-");
  ::shutdown(fds[0], SHUT_RDWR);
  server.join();
}

}  // namespace
}  // namespace korvalin::testing
