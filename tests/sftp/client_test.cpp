// The client against a scripted server, for answers OpenSSH never gives: odd answer types and sizes, listings that
// never end, a handle that comes too late, reads answered short or long, and writes for a server without limits.
#include <fcntl.h>
#include <unistd.h>

#include <future>

#include "sftp/client.hpp"
#include "sftp/transfer.hpp"
#include "support/await_result.hpp"
#include "support/scoped_sftp_limits.hpp"
#include "support/scripted_sftp.hpp"
#include "support/sftp_wire.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace korvalin::testing {
namespace {

// Bytes of a recognisable pattern: byte i is i mod 251.
std::string numbered(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// Starts a session on the scripted server and opens `path` there; the file holds the session.
asio::awaitable<Result<std::unique_ptr<sftp::SftpFile>>> open_on(ScriptedSftp& server, std::string path,
                                                                 std::uint32_t flags) {
  auto session = co_await sftp::SftpSession::start(server.client());
  if (!session) co_return err("start: " + session.error());
  auto opened = co_await (*session)->open(std::move(path), flags);
  if (!opened) co_return err("open: " + opened.error());
  co_return std::move(*opened);
}

TEST(ScriptedServer, UnexpectedOversizedUnknownAndBareAnswers) {
  ScriptedSftp server([](ScriptedSftp& s) {
    s.hello();
    s.send(packet(105, u32(s.next().id) + u32(0)));  // ATTRS to a MKDIR
    const std::uint32_t big = s.next().id;
    s.send(u32(2 * 1024 * 1024 + 5) + static_cast<char>(101) + u32(big) + std::string(2 * 1024 * 1024, 'z'));
    s.send(packet(101, u32(s.next().id) + u32(99) + str("odd") + str("")));  // unknown status code
    s.send(handle_answer(s.next().id, "h"));                                 // OPENDIR
    s.send(packet(104, u32(s.next().id) + u32(1) + name_entry("bare", std::nullopt)));
    s.send(status(s.next().id, 1));  // READDIR: the end
    s.send(status(s.next().id, 0));  // CLOSE
    (void)s.next();
  });
  auto work = [&]() -> asio::awaitable<std::string> {
    auto session = co_await sftp::SftpSession::start(server.client());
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
}

// A listing must end: a batch of no names would be asked for again for ever, and a server may send names for ever.
TEST(ScriptedServer, ListingsThatWouldNeverEnd) {
  ScopedSftpLimits limits([](sftp::SftpLimits& l) { l.max_listing = 10; });
  struct Case {
    const char* what;
    int names_per_batch;
    std::string text;
  };
  const Case cases[] = {
      {"empty batches", 0, "Malformed packet"},
      {"names for ever", 3, "Limit exceeded: more than 10 entries in one folder"},
  };
  for (const auto& c : cases) {
    std::promise<bool> closed;
    ScriptedSftp server([&](ScriptedSftp& s) {
      s.hello();
      s.send(handle_answer(s.next().id, "dir"));
      for (int batch = 0;; ++batch) {
        const SftpRequest r = s.next();
        if (r.type != 12) {  // no more READDIR: the client closes the folder
          closed.set_value(r.type == 4 && r.first() == "dir");
          return;
        }
        std::string names;
        for (int i = 0; i < c.names_per_batch; ++i) names += name_entry("n" + std::to_string(batch * 10 + i), 0100644);
        s.send(packet(104, u32(r.id) + u32(c.names_per_batch) + names));
      }
    });
    auto session = await_result(sftp::SftpSession::start(server.client()));
    ASSERT_TRUE(session.ok()) << session.error();
    auto listed = await_result((*session)->read_dir("d"));
    EXPECT_EQ(listed.ok() ? "listed " + std::to_string(listed->size()) : listed.error(), c.text) << c.what;
    auto seen = closed.get_future();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.what;
    EXPECT_TRUE(seen.get()) << c.what;
  }
}

// A handle that arrives after its OPEN gave up is closed at once, not left open on the server.
TEST(ScriptedServer, AHandleAfterItsTimeoutIsClosed) {
  ScopedSftpLimits limits([](sftp::SftpLimits& l) { l.request_timeout = std::chrono::milliseconds(100); });
  std::promise<std::string> after_late_handle;
  ScriptedSftp server([&](ScriptedSftp& s) {
    s.hello();
    const std::uint32_t open = s.next().id;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    s.send(handle_answer(open, "late"));
    const SftpRequest r = s.next();
    after_late_handle.set_value(r.type == 4 ? "CLOSE " + r.first() : "type " + std::to_string(r.type));
    s.send(status(r.id, 0));
    (void)s.next();
  });
  auto session = await_result(sftp::SftpSession::start(server.client()));
  ASSERT_TRUE(session.ok()) << session.error();
  auto opened = await_result((*session)->open("f", sftp::kOpenRead));
  EXPECT_EQ(opened.ok() ? std::string("opened") : opened.error(), "Timeout");
  auto seen = after_late_handle.get_future();
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(seen.get(), "CLOSE late");
}

// A download through the pipeline against servers that answer READs short or long.
TEST(ScriptedServer, ReadAnswersShortOrLong) {
  const std::uint32_t request = 8192;
  ScopedSftpLimits limits([&](sftp::SftpLimits& l) { l.request_size = request; });
  const std::string file = numbered(100000);
  struct Case {
    const char* what;
    std::function<std::optional<std::string>(std::uint64_t, std::uint32_t)> answer;
    std::string result;     // "copied" or the error text
    std::uint32_t cap = 0;  // the most one answer gives, when less than the request
  };
  const auto in_file = [&](std::uint64_t offset, std::uint32_t length) -> std::optional<std::string> {
    if (offset >= file.size()) return std::nullopt;
    return file.substr(offset, length);
  };
  const Case cases[] = {
      {"whole answers", in_file, "copied"},
      // Never more than 1000 bytes at once, without saying so in advance.
      {"short answers", [&](std::uint64_t o, std::uint32_t n) { return in_file(o, std::min<std::uint32_t>(n, 1000)); },
       "copied", 1000},
      // One byte more than asked: taking it would repeat a byte of the next answer.
      {"long answers", [&](std::uint64_t o, std::uint32_t n) { return in_file(o, n + 1); },
       "Bad message: 8193 bytes answered to a read of 8192"},
  };
  for (const auto& c : cases) {
    FileScript script;
    script.answer = c.answer;
    TempDir local;
    {
      ScriptedSftp server([&](ScriptedSftp& s) { serve_file(s, script); });
      auto work = [&]() -> asio::awaitable<std::string> {
        auto opened = co_await open_on(server, "f", sftp::kOpenRead);
        if (!opened) co_return opened.error();
        const int fd = ::open((local / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Status copied = co_await sftp::copy_remote_to_fd(**opened, fd);
        ::close(fd);
        co_return copied ? std::string("copied") : copied.error();
      };
      EXPECT_EQ(await_result(work()), c.result) << c.what;
    }
    if (c.result == "copied") {
      EXPECT_TRUE(read_file(local / "copy") == file) << c.what;
    }
    // Once the server showed how much it gives, no request asks for more than that: the requests already out when
    // it showed it are all that leave gaps to ask for again.
    if (c.cap > 0) {
      const auto larger =
          std::count_if(script.reads.begin(), script.reads.end(), [&](const auto& r) { return r.second > c.cap; });
      EXPECT_LE(larger, sftp::sftp_limits().window) << c.what;
    }
  }
}

// WRITEs fit what the server takes: its announced limit, else the 32 KiB every server of this version takes.
TEST(ScriptedServer, WriteSizesFollowTheServersLimits) {
  const std::string content = numbered(300000);
  const std::pair<std::optional<std::uint64_t>, std::size_t> cases[] = {{std::nullopt, 32768}, {1000, 1000}};
  for (const auto& [limit, largest] : cases) {
    FileScript script;
    script.write_limit = limit;
    {
      ScriptedSftp server([&](ScriptedSftp& s) { serve_file(s, script); });
      auto work = [&]() -> asio::awaitable<std::string> {
        auto opened = co_await open_on(server, "f", sftp::kOpenWriteCreateTruncate);
        if (!opened) co_return opened.error();
        sftp::UploadSource source{-1, content, 0};
        auto failure = co_await sftp::write_remote(**opened, source);
        co_return failure ? failure->text : std::string("written");
      };
      EXPECT_EQ(await_result(work()), "written");
    }
    EXPECT_EQ(script.largest_write, largest) << (limit ? "announced" : "no limits");
    EXPECT_TRUE(script.written == content);
  }
}

}  // namespace
}  // namespace korvalin::testing
