/*
 * Exercises SSH channels over real connections to a test sshd: tunnels to a local TCP server, a
 * byte stream on top of a channel, shells, a connection inside another one, and the ways a
 * connection ends. The client side of a test is a coroutine that returns a text, "ok" or the step
 * that failed, because gtest's ASSERT macros use a plain return, which a coroutine cannot have.
 * The text is then compared outside, where await_result has waited for it. TCP handlers run beside
 * the coroutine, so what they share is read after wait_handlers or guarded by atomics.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <optional>
#include <thread>

#include "ssh/authenticate.hpp"
#include "ssh/connect.hpp"
#include "support/await_result.hpp"
#include "support/ssh_logins.hpp"
#include "support/sshd_server.hpp"
#include "support/tcp_test_server.hpp"
#include "support/test_keys.hpp"

namespace korvalin::ssh {
namespace {

using testing::await_result;
using testing::key_login;
using testing::TestSshd;

// Hands back the same server so that it can be used inside the key_login call; the key has to be
// authorised before the login starts.
TestSshd& authorised(TestSshd& sshd) {
  sshd.authorize(testing::test_keys().openssh("ed25519", false).public_line);
  return sshd;
}

// Suspends the coroutine and leaves its thread free, so the connection can go on receiving during
// the pause; a blocking sleep could stop the very traffic the tests wait for.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Reads the main stream until it ends; the terminal event is kept in `end`.
asio::awaitable<std::string> read_all(ChannelPtr ch, Channel::EventKind& end) {
  std::string out;
  for (;;) {
    auto ev = co_await ch->next_event();
    if (ev.kind == Channel::EventKind::Data) {
      out += ev.bytes;
      continue;
    }
    if (ev.kind == Channel::EventKind::ExtendedData) continue;
    end = ev.kind;
    // Eof only says that no more data comes; Close or Gone still follows and overwrites `end`. The
    // caller's variable is held by reference and must live until this coroutine has finished.
    if (ev.kind != Channel::EventKind::Eof) co_return out;
  }
}

// A login to `sshd`'s account and one channel on it: a session, or with `tunnel_port` a forwarded connection to
// that loopback port. The connection stays with the channel; an error names the step that failed.
struct Opened {
  // Members are destroyed in reverse order, so the channel is released before the connection.
  SshConnection connection;
  ChannelPtr channel;
};
asio::awaitable<Result<Opened>> login_and_open(ConnectParams params, std::optional<std::uint16_t> tunnel_port) {
  auto conn = co_await connect_with_timeout(std::move(params));
  if (!conn) co_return err("connect: " + conn.error());
  // Result gets its value in one of two branches, so the optional stands in until then. After them
  // it is filled in either case, and `!*ch` below tests the Result inside, not the optional.
  std::optional<Result<ChannelPtr>> ch;
  if (tunnel_port) ch.emplace(co_await conn->handle->open_direct_tcpip("127.0.0.1", *tunnel_port, "127.0.0.1", 0));
  else ch.emplace(co_await conn->handle->open_session());
  if (!*ch) co_return err((tunnel_port ? "open: " : "session: ") + ch->error());
  co_return Opened{std::move(conn).value(), std::move(*ch).value()};
}

// Byte i is (7i + i/4096) mod 256: byte 1 is 7, byte 37 is 259 - 256 = 3. Without the second term
// the text would repeat every 256 bytes; with it each block of 4096 is shifted by one more, so
// byte 4096 is 1 where byte 0 is 0, and a lost or swapped block shows. The whole repeats after 1
// MiB.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
  return s;
}

// A forwarded connection: bytes both ways, the client's end of stream while the server still answers, and a
// reader that falls behind while the server sends far more than the library's window.
TEST(Channels, DirectTcpipCarriesBothWaysWithHalfCloseAndASlowReader) {
  TestSshd sshd;
  const std::string upload = pattern(300 * 1024);
  const std::string download = pattern(6 * 1024 * 1024);
  std::string received_by_server;
  testing::TcpTestServer server([&](int fd) {
    // Sends nothing until the client's end of stream arrives, so the download proves both that
    // send_eof got through and that it left the other direction open.
    received_by_server = testing::read_until_eof(fd);
    testing::write_all_fd(fd, download);
    ::shutdown(fd, SHUT_WR);
  });
  auto work = [&]() -> asio::awaitable<std::string> {
    auto opened = co_await login_and_open(key_login(authorised(sshd)), server.port());
    if (!opened) co_return opened.error();
    const ChannelPtr ch = opened->channel;
    auto w = co_await ch->write(upload);
    if (!w) co_return "write: " + w.error();
    auto e = co_await ch->send_eof();
    if (!e) co_return "eof: " + e.error();
    co_await sleep_for(std::chrono::milliseconds(500));  // fall behind
    Channel::EventKind end{};
    std::string got = co_await read_all(ch, end);
    if (got != download) co_return "downloaded " + std::to_string(got.size()) + " bytes, not the pattern";
    co_return std::string("ok");
  };
  EXPECT_EQ(await_result(work()), "ok");
  // The handler fills received_by_server on its own thread, so the comparison has to wait until it
  // is done.
  server.wait_handlers();
  EXPECT_EQ(received_by_server, upload);
}

// A channel's byte stream after its reader fell behind: the server's data and its end are queued together and
// taken in one batch; every byte comes out, in order, before the end.
TEST(Channels, ByteStreamGivesEveryQueuedByteBeforeTheEnd) {
  TestSshd sshd;
  const std::string download = pattern(200 * 1024);
  testing::TcpTestServer server([&](int fd) {
    testing::write_all_fd(fd, download);
    ::shutdown(fd, SHUT_WR);
    // Keeps the socket open until the client's side ends, so the end of the download comes from
    // the shutdown alone and not from closing the socket.
    testing::read_until_eof(fd);
  });
  auto work = [&]() -> asio::awaitable<std::string> {
    auto opened = co_await login_and_open(key_login(authorised(sshd)), server.port());
    if (!opened) co_return opened.error();
    auto stream = channel_stream(opened->channel);
    co_await sleep_for(std::chrono::milliseconds(500));  // fall behind
    std::string got;
    // The 204800 bytes take at least 41 reads, 40 full ones and one of 4800. Reads therefore end
    // in the middle of queued blocks, and the stream has to keep the rest of a block for the next
    // call.
    std::string buffer(5000, '\0');  // not a divisor of the server's packets
    for (;;) {
      auto n = co_await stream->read_some(buffer);
      if (!n) co_return "read: " + n.error();
      // Zero bytes mark the end of the stream, while a failure comes as an error Result.
      if (*n == 0) break;
      // Only the first *n bytes are new; the buffer keeps its full size for the next read, with
      // older bytes behind them.
      got.append(buffer, 0, *n);
    }
    if (got != download) co_return "read " + std::to_string(got.size()) + " bytes, not the pattern";
    // The end must be lasting: another read gives zero again, neither an error nor a wait.
    auto again = co_await stream->read_some(buffer);
    if (!again || *again != 0) co_return std::string("a read after the end gave more");
    co_return std::string("ok");
  };
  EXPECT_EQ(await_result(work()), "ok");
  server.wait_handlers();
}

TEST(Channels, RefusedDirectTcpipIsAnError) {
  TestSshd sshd;
  auto work = [&]() -> asio::awaitable<std::string> {
    auto conn = co_await connect_with_timeout(key_login(authorised(sshd)));
    if (!conn) co_return "connect: " + conn.error();
    // Nothing listens on this port, so the SSH login works and only the opening of the channel
    // fails, with the server's reason passed on.
    auto ch = co_await conn->handle->open_direct_tcpip("127.0.0.1", testing::closed_loopback_port(), "127.0.0.1", 0);
    if (ch) co_return std::string("opened");
    co_return ch.error();
  };
  const auto error = await_result(work());
  EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
}

// A write cancelled while it waits for its turn gives the turn on: the writes behind it still go out.
TEST(Channels, WriteCancelledWhileWaitingPassesTheTurnOn) {
  TestSshd sshd;
  // Far more than the channel window and the socket buffers hold while nobody reads.
  const std::string first = pattern(32 * 1024 * 1024);
  // Leaves out the cancelled text, so any byte of it that reached the wire would break the final
  // comparison.
  const std::string expected = first + "third";
  std::string received_by_server;
  // Shared by the coroutine and the handler's thread. server_done is set after the last append, so
  // whoever sees it true also sees the complete string.
  std::atomic<bool> server_reads{false}, server_done{false};
  testing::TcpTestServer server([&](int fd) {
    // Holds the reading back so that the first write stays blocked. The limit of 600 times 50 ms,
    // 30 s, lets the handler end even if the client fails before it sets the flag.
    for (int i = 0; i < 600 && !server_reads; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buf[65536];
    // Counts bytes instead of waiting for the end of the stream: the client keeps its channel open
    // until server_done, so each side would otherwise wait for the other.
    while (received_by_server.size() < expected.size()) {
      const auto n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      received_by_server.append(buf, static_cast<std::size_t>(n));
    }
    server_done = true;
  });
  auto work = [&]() -> asio::awaitable<std::string> {
    auto opened = co_await login_and_open(key_login(authorised(sshd)), server.port());
    if (!opened) co_return opened.error();
    const ChannelPtr channel = opened->channel;
    // Needs a name that outlives the call: the captures of a coroutine lambda live in the lambda
    // object, not in the coroutine's frame.
    auto first_write = [channel, &first]() -> asio::awaitable<bool> {
      auto st = co_await channel->write(first);
      co_return st.ok();
    };
    // Runs beside this coroutine, which could not queue further writes if it awaited the first one
    // here.
    auto first_done = asio::co_spawn(co_await asio::this_coro::executor, first_write(), asio::use_future);
    co_await sleep_for(std::chrono::milliseconds(100));
    // Gives up after 100 ms, when the first write still holds the turn because nobody reads. An
    // empty result means that the deadline struck.
    auto cancelled = co_await with_deadline(channel->write("never sent"), std::chrono::milliseconds(100));
    // Set only after the cancellation; had the server read earlier, the first write might have
    // finished and the second would have had its turn.
    server_reads = true;
    if (cancelled) co_return std::string("the second write did not wait for its turn");
    auto third = co_await with_deadline(channel->write("third"), std::chrono::seconds(20));
    if (!third) co_return std::string("the third write never got its turn");
    // Two layers: the outer one says whether the write ended in time, the inner one whether it
    // succeeded.
    if (!*third) co_return "third: " + third->error();
    if (!first_done.get()) co_return std::string("the first write failed");
    for (int i = 0; i < 400 && !server_done; ++i) co_await sleep_for(std::chrono::milliseconds(50));
    co_return std::string("ok");
  };
  EXPECT_EQ(await_result(work()), "ok");
  // A plain EXPECT_TRUE with the size, since EXPECT_EQ would print two strings of 32 MiB on a
  // mismatch.
  EXPECT_TRUE(received_by_server == expected) << received_by_server.size() << " bytes";
}

// What a jump host does: a second SSH connection over a direct-tcpip channel of the first, used for a shell.
TEST(Channels, ConnectionThroughATunnel) {
  TestSshd outer, target;
  authorised(outer);
  authorised(target);
  auto work = [&]() -> asio::awaitable<std::string> {
    auto jump = co_await connect_with_timeout(key_login(outer));
    if (!jump) co_return "jump: " + jump.error();
    auto tunnel = co_await jump->handle->open_direct_tcpip(target.host(), target.port(), "127.0.0.1", 0);
    if (!tunnel) co_return "tunnel: " + tunnel.error();
    // The stream takes over the tunnel's channel, and the new connection takes over the stream, so
    // the inner connection runs on the outer one from here on.
    auto inner = Connection::start(channel_stream(std::move(*tunnel)), target.host(), ConnectLimits{});
    if (!inner) co_return "start: " + inner.error();
    ClientHandler handler(target.host(), target.port());
    // Over a stream that is already open the steps are run one by one, in the order SSH demands:
    // the handshake sets up the keys, and only then may the user authenticate.
    auto hs = co_await (*inner)->handshake(handler);
    if (!hs) co_return "handshake: " + hs.error();
    auto login = co_await authenticate(*inner, key_login(target),
                                       AuthContext{ConnectLimits{}, Clock::now() + std::chrono::seconds(30)});
    if (!login) co_return "login: " + login.error();
    auto shell = co_await (*inner)->open_session();
    if (!shell) co_return "session: " + shell.error();
    auto sh = co_await (*shell)->request_shell();
    if (!sh) co_return "shell: " + sh.error();
    // exit ends the shell and with it the channel; without it read_all would wait for a final
    // event. No pseudo-terminal was asked for, so the command is not echoed and the output can be
    // compared exactly.
    if (auto w = co_await (*shell)->write("echo through-the-tunnel; exit\n"); !w) co_return "write: " + w.error();
    Channel::EventKind end{};
    co_return co_await read_all(*shell, end);
  };
  EXPECT_EQ(await_result(work()), "through-the-tunnel\n");
}

// Reads until `text` shows up in the main stream (or the channel ends).
asio::awaitable<std::string> read_until(ChannelPtr ch, const std::string& text) {
  std::string out;
  // Searches all the text so far, so a match split over two events is found. The result can hold
  // more than `text`, or lack it if the channel ended first, so callers have to look again.
  while (out.find(text) == std::string::npos) {
    auto ev = co_await ch->next_event();
    if (ev.kind == Channel::EventKind::Data) out += ev.bytes;
    else if (ev.kind != Channel::EventKind::ExtendedData) break;
  }
  co_return out;
}

// What a terminal session needs of a channel: a pseudo-terminal of a given size, a shell, and size changes.
TEST(Channels, PseudoTerminalShellAndSizeChange) {
  TestSshd sshd;
  auto work = [&]() -> asio::awaitable<std::string> {
    auto opened = co_await login_and_open(key_login(authorised(sshd)), std::nullopt);
    if (!opened) co_return opened.error();
    const ChannelPtr ch = opened->channel;
    // The request names columns first, but stty prints rows first, hence "30 100" for 100 by 30.
    // The terminal is requested before the shell so that the shell starts on it.
    if (auto st = co_await ch->request_pty("xterm-256color", 100, 30); !st) co_return "pty: " + st.error();
    if (auto st = co_await ch->request_shell(); !st) co_return "shell: " + st.error();
    if (auto w = co_await ch->write("stty size\n"); !w) co_return "write: " + w.error();
    // The terminal echoes the command too, but the command has no digits, so only stty's answer
    // can match.
    if ((co_await read_until(ch, "30 100")).find("30 100") == std::string::npos) co_return std::string("size");
    if (auto st = co_await ch->change_pty_size(120, 40); !st) co_return "resize: " + st.error();
    if (auto w = co_await ch->write("stty size; exit\n"); !w) co_return "write: " + w.error();
    if ((co_await read_until(ch, "40 120")).find("40 120") == std::string::npos) co_return std::string("resize");
    co_return std::string("ok");
  };
  EXPECT_EQ(await_result(work()), "ok");
}

// A channel keeps its connection; the connection ends when the last holder lets go.
TEST(Channels, ConnectionLivesAsLongAsItsLastHolder) {
  TestSshd sshd;
  auto work = [&]() -> asio::awaitable<std::string> {
    // Declared outside the block so that the channel alone survives it.
    ChannelPtr shell;
    {
      auto conn = co_await connect_with_timeout(key_login(authorised(sshd)));
      if (!conn) co_return "connect: " + conn.error();
      auto ch = co_await conn->handle->open_session();
      if (!ch) co_return "session: " + ch.error();
      shell = std::move(*ch);
    }  // the connection's own handle is gone here
    auto sh = co_await shell->request_shell();
    if (!sh) co_return "shell: " + sh.error();
    if (auto w = co_await shell->write("echo still-here; exit\n"); !w) co_return "write: " + w.error();
    Channel::EventKind end{};
    const auto out = co_await read_all(shell, end);
    if (out != "still-here\n") co_return "output: " + out;
    // Drops the last holder: conn went with its block, and read_all's copy went when it finished.
    shell.reset();
    // The server's log is where the end can be seen from outside. Either text will do: one for a
    // disconnect message, the other for a connection that was simply closed.
    auto ended = [&] {
      const auto log = sshd.log();
      return log.find("Received disconnect") != std::string::npos ||
             log.find("Connection closed by") != std::string::npos;
    };
    for (int i = 0; i < 200 && !ended(); ++i) co_await sleep_for(std::chrono::milliseconds(20));
    if (!ended()) co_return "the connection stayed open\n" + sshd.log();
    co_return std::string("ok");
  };
  EXPECT_EQ(await_result(work()), "ok");
}

TEST(Channels, UnansweredKeepAlivesGiveTheConnectionUp) {
  TestSshd sshd;
  ConnectLimits limits;
  // With an interval of 100 ms and three unanswered tries, a silent link should be given up after
  // some 300 to 400 ms; the bound of 3 s below leaves room for a slow machine.
  limits.keepalive_interval = std::chrono::milliseconds(100);
  limits.keepalive_max = 3;
  auto work = [&]() -> asio::awaitable<std::string> {
    auto conn = co_await connect_with_timeout(key_login(authorised(sshd)), limits);
    if (!conn) co_return "connect: " + conn.error();
    auto ch = co_await conn->handle->open_session();
    if (!ch) co_return "session: " + ch.error();
    // Covers about four intervals, more than the three misses allowed, so a connection that did
    // not count the answers would already have given up.
    co_await sleep_for(std::chrono::milliseconds(400));  // answered keep-alives keep it up
    if (!co_await conn->handle->alive()) co_return std::string("gave up while the server answered");
    sshd.stall_links();
    const auto start = Clock::now();
    auto ev = co_await (*ch)->next_event();
    if (ev.kind != Channel::EventKind::Gone) co_return std::string("no Gone");
    if (Clock::now() - start > std::chrono::seconds(3)) co_return std::string("too slow");
    co_return std::string("ok");
  };
  EXPECT_EQ(await_result(work()), "ok");
}

TEST(Channels, CutLinkEndsEveryChannel) {
  TestSshd sshd;
  auto work = [&]() -> asio::awaitable<std::string> {
    auto opened = co_await login_and_open(key_login(authorised(sshd)), std::nullopt);
    if (!opened) co_return opened.error();
    const ChannelPtr ch = opened->channel;
    sshd.drop_links();
    // Gone has to be the very first event: a cut link brings no Eof or Close from the server.
    auto ev = co_await ch->next_event();
    if (ev.kind != Channel::EventKind::Gone) co_return "event " + std::to_string(static_cast<int>(ev.kind));
    // A write on a dead channel must return an error; waiting for window space that can no longer
    // come would hang the caller.
    auto w = co_await ch->write("x");
    if (w) co_return std::string("write after the cut succeeded");
    co_return std::string("ok");
  };
  EXPECT_EQ(await_result(work()), "ok");
}

}  // namespace
}  // namespace korvalin::ssh
