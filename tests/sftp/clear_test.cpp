// The remote clear against a scripted server, for listings OpenSSH never gives (entries without permissions) and
// for what is sent: the listing path, no "." / ".." / folders, one REMOVE at a time.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <asio/local/stream_protocol.hpp>

#include "sftp/remote.hpp"
#include "support/await_result.hpp"
#include "support/sftp_wire.hpp"

#include <gtest/gtest.h>

namespace korvalin::testing {
namespace {

std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

bool read_exact(int fd, char* to, std::size_t n) {
  for (std::size_t got = 0; got < n;) {
    const auto r = ::read(fd, to + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

struct Request {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::string first;  // the first string after the id (a path or a handle); for INIT nothing
};

Request read_request(int fd) {
  char head[5];
  if (!read_exact(fd, head, sizeof head)) return {};
  std::string body(be32(std::string(head, 4), 0) - 1, '\0');
  if (!read_exact(fd, body.data(), body.size())) return {};
  Request r;
  r.type = static_cast<std::uint8_t>(head[4]);
  if (r.type == 1) return r;  // INIT: a version, no id
  r.id = be32(body, 0);
  if (body.size() >= 8) r.first = body.substr(8, be32(body, 4));
  return r;
}

void send_all(int fd, const std::string& s) {
  for (std::size_t done = 0; done < s.size();) {
    const auto n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string status(std::uint32_t id, std::uint32_t code, const std::string& message) {
  return packet(101, u32(id) + u32(code) + str(message) + str(""));
}
std::string entry(const std::string& name, std::optional<std::uint32_t> permissions) {
  return str(name) + str("") + (permissions ? u32(4) + u32(*permissions) : u32(0));
}

// Serves one clear: a listing, then REMOVE answers (OK, except for names starting with "refused"). Records the
// OPENDIR path and every REMOVE path; a REMOVE sent before the previous one was answered is recorded as "pipelined".
void serve(int fd, std::vector<std::string>& seen) {
  (void)read_request(fd);
  send_all(fd, packet(2, u32(3)));
  const Request open = read_request(fd);
  seen.push_back("OPENDIR " + open.first);
  if (open.first != "/h/.korvalin/pastes") {
    send_all(fd, status(open.id, 2, "No such file"));
    return;
  }
  send_all(fd, packet(102, u32(open.id) + str("H")));
  const Request batch = read_request(fd);
  send_all(fd, packet(104, u32(batch.id) + u32(4) + entry(".", 0x41ED) + entry("..", 0x41ED) + entry("sub", 0x41ED) +
                               entry("a.png", 0x81A4)));
  const Request more = read_request(fd);
  send_all(fd, packet(104, u32(more.id) + u32(3) + entry("bare", std::nullopt) + entry("link", 0xA1FF) +
                               entry("refused.png", 0x81A4)));
  send_all(fd, status(read_request(fd).id, 1, "End of file"));
  const Request close = read_request(fd);
  seen.emplace_back(close.type == 4 ? "CLOSE" : "?");
  send_all(fd, status(close.id, 0, ""));
  for (;;) {
    const Request r = read_request(fd);
    if (r.type == 0) return;
    seen.push_back((r.type == 13 ? "REMOVE " : "?") + r.first);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) seen.emplace_back("pipelined");
    const bool refused = r.first.rfind("/h/.korvalin/pastes/refused", 0) == 0;
    send_all(fd, refused ? status(r.id, 3, "denied") : status(r.id, 0, ""));
  }
}

std::uint32_t clear(const std::string& home, const std::string& folder, std::vector<std::string>& seen) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread server([fd = fds[1], &seen] {
    serve(fd, seen);
    ::close(fd);
  });
  auto work = [&]() -> asio::awaitable<std::uint32_t> {
    asio::local::stream_protocol::socket socket(co_await asio::this_coro::executor);
    socket.assign(asio::local::stream_protocol(), fds[0]);
    auto session = co_await sftp::SftpSession::start(ssh::socket_stream(std::move(socket)));
    if (!session) co_return 999;
    co_return co_await sftp::clear_listed_entries(**session, home, folder);
  };
  const auto count = await_result(work());
  server.join();
  return count;
}

TEST(ClearListedEntries, RemovesAllButFoldersOneAtATime) {
  for (const auto& [home, folder] :
       std::vector<std::pair<std::string, std::string>>{{"/h", ".korvalin/pastes"}, {"/h//", "/.korvalin/pastes/"}}) {
    std::vector<std::string> seen;
    EXPECT_EQ(clear(home, folder, seen), 3u) << home;
    EXPECT_EQ(seen,
              (std::vector<std::string>{"OPENDIR /h/.korvalin/pastes", "CLOSE", "REMOVE /h/.korvalin/pastes/a.png",
                                        "REMOVE /h/.korvalin/pastes/bare", "REMOVE /h/.korvalin/pastes/link",
                                        "REMOVE /h/.korvalin/pastes/refused.png"}));
  }
}

TEST(ClearListedEntries, AFailedListingCountsNothing) {
  for (const std::string home : {"/", "/elsewhere"}) {
    std::vector<std::string> seen;
    EXPECT_EQ(clear(home, ".korvalin/pastes", seen), 0u);
    EXPECT_EQ(seen, std::vector<std::string>{"OPENDIR " + (home == "/" ? std::string() : home) + "/.korvalin/pastes"});
  }
}

}  // namespace
}  // namespace korvalin::testing
