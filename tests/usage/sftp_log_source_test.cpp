// The remote scan's reads over our SFTP client, against a scripted server: they go through the downloads' pipeline,
// with its window and its rules for answers longer or shorter than asked.
#include <gtest/gtest.h>

#include "support/await_result.hpp"
#include "support/scoped_sftp_limits.hpp"
#include "support/scripted_sftp.hpp"
#include "usage/sftp_log_source.hpp"

namespace korvalin::usage {
namespace {

using testing::FileScript;
using testing::ScriptedSftp;

TEST(SftpLogSource, ReadsKeepTheWindowAndRefuseLongAnswers) {
  testing::ScopedSftpLimits limits([](sftp::SftpLimits& l) { l.window = 4; });
  std::string file(64 * 1024, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('a' + i % 26);
  const auto in_file = [&](std::uint64_t offset, std::uint32_t length) -> std::optional<std::string> {
    if (offset >= file.size()) return std::nullopt;
    return file.substr(offset, length);
  };
  struct Case {
    const char* what;
    std::optional<std::uint64_t> read_limit;
    std::function<std::optional<std::string>(std::uint64_t, std::uint32_t)> answer;
    std::optional<std::string> read;  // what the range reads as; none when the read fails
  };
  const std::string range = file.substr(0, file.size() / 2);
  const Case cases[] = {
      // A tiny announced limit: many requests, never more than the window at once.
      {"small limit", 1000, in_file, range},
      {"short answers", std::nullopt,
       [&](std::uint64_t o, std::uint32_t n) { return in_file(o, std::min<std::uint32_t>(n, 1000)); }, range},
      {"long answers", std::nullopt, [&](std::uint64_t o, std::uint32_t n) { return in_file(o, n + 1); }, std::nullopt},
  };
  for (const auto& c : cases) {
    FileScript script;
    script.read_limit = c.read_limit;
    script.answer = c.answer;
    {
      ScriptedSftp server([&](ScriptedSftp& s) { serve_file(s, script); });
      auto work = [&]() -> asio::awaitable<std::optional<std::string>> {
        auto session = co_await sftp::SftpSession::start(server.client());
        if (!session) co_return "start: " + session.error();
        SftpLogSource source(std::move(*session));
        const auto opened = co_await source.open("log.jsonl");
        if (!opened) co_return "not opened";
        co_return co_await source.read(*opened, 0, static_cast<std::uint32_t>(range.size()));
      };
      const auto read = testing::await_result(work());
      EXPECT_EQ(read.has_value(), c.read.has_value()) << c.what;
      if (read && c.read) {
        EXPECT_TRUE(*read == *c.read) << c.what;
      }
    }
    EXPECT_LE(script.most_reads_waiting, 4u) << c.what;
  }
}

}  // namespace
}  // namespace korvalin::usage
