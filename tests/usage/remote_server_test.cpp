// The remote scan against a real sshd whose SFTP subsystem starts in a folder of the test: the rules only a real
// server shows (its listing's kinds and times, large logs read from their tail, special files) and the command's
// texts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/await_result.hpp"
#include "support/dispatch.hpp"
#include "support/sftp_server.hpp"
#include "support/ssh_agents.hpp"
#include "support/sshd_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keys.hpp"
#include "usage/local_scan.hpp"
#include "usage/sftp_log_source.hpp"
#include "usage_logs.hpp"

namespace korvalin::usage {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestSshAgent;
using testing::TestSshd;
using testing::write_file;

const Instant kNow{1748822400, 500000000};  // 2025-06-02T00:00:00.5Z
const std::int64_t kCutoffSeconds = 1748736000;
constexpr std::size_t kTail = 8u << 20;

// `head`, then lines of filler up to exactly `total` bytes.
std::string filled(std::string head, std::size_t total) {
  while (head.size() < total) {
    const std::size_t n = std::min<std::size_t>(4096, total - head.size());
    head.append(n - 1, 'a');
    head += '\n';
  }
  return head;
}

void set_mtime(const fs::path& p, std::int64_t seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

void write_log(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  write_file(p, text);
}

class RemoteServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    agent_ = new TestSshAgent();
    agent_->add(testing::test_keys().openssh("ed25519", false));
  }
  static void TearDownTestSuite() {
    delete agent_;
    agent_ = nullptr;
  }

  RemoteServer()
      : config_env_("XDG_CONFIG_HOME", config_.path().string()),
        home_env_("HOME", config_.path().string()),
        agent_env_("SSH_AUTH_SOCK", agent_->socket_path()) {
    testing::save_entry("srv", server_.sshd());
  }

  UsageSummary scan() {
    const std::function<Instant()> now = [] { return kNow; };
    auto r = testing::await_result(remote_usage("srv", now));
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : UsageSummary{};
  }

  testing::CallResult call(const std::string& server_id) {
    return testing::dispatch(app_, "usage_remote", R"({"serverId":")" + server_id + R"("})", std::chrono::seconds(60));
  }

  fs::path home() const { return server_.home(); }
  fs::path logs() const { return home() / ".claude" / "projects"; }

  static TestSshAgent* agent_;
  TempDir config_;
  ScopedEnv config_env_, home_env_, agent_env_;
  testing::SftpServer server_;
  std::shared_ptr<AppCore> app_ = testing::make_app_core();
};

TestSshAgent* RemoteServer::agent_ = nullptr;

TEST_F(RemoteServer, SameTreeGivesTheLocalScansSummary) {
  const auto now = std::chrono::system_clock::now();
  const auto stamp = [](std::chrono::system_clock::time_point t) { return utc_stamp(t, "%Y-%m-%dT%H:%M:%S.123Z"); };
  const std::string recent = stamp(now - std::chrono::hours(1)), old = stamp(now - std::chrono::hours(25));
  const auto line = [&](const std::string& ts, const std::string& model, const std::string& id, const std::string& req,
                        const std::string& usage) {
    return R"({"timestamp":")" + ts + R"(","requestId":")" + req + R"(","message":{"id":")" + id + R"(","model":")" +
           model + R"(","usage":)" + usage + "}}\n";
  };
  const std::string full = R"({"input_tokens":1200,"output_tokens":340,"cache_creation_input_tokens":5000,)"
                           R"("cache_read_input_tokens":70000})";
  write_log(logs() / "p1" / "a.jsonl", line(recent, "claude-opus-4-1", "m1", "r1", full) +
                                           line(recent, "claude-3-5-haiku", "m2", "r2", full) +
                                           line(old, "claude-sonnet-4-5", "m3", "r3", full) + "not json\r\n");
  write_log(logs() / "p1" / "c.jsonl", line(recent, "claude-opus-4-1", "m1", "r1", full) +  // claimed in a.jsonl
                                           line(recent, "claude-sonnet-4-5", "", "", R"({"output_tokens":7})"));
  write_log(logs() / "p2" / "b.jsonl", line(recent, "claude-sonnet-4-5", "m4", "r4", full) + "\r\n" +
                                           line(recent, "claude-sonnet-4-5", "", "", R"({"output_tokens":7})"));
  write_log(logs() / "p2" / "bad.jsonl", line(recent, "opus", "m5", "r5", full) + "\xff\n");
  write_log(logs() / "p2" / "stale.jsonl", line(recent, "opus", "m6", "r6", full));
  set_mtime(logs() / "p2" / "stale.jsonl", std::chrono::system_clock::to_time_t(now) - 2 * 86400);

  const Clock clock = [] { return std::chrono::system_clock::now(); };
  auto local = scan_local_usage(home(), clock);
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->messages, 5u);
  EXPECT_EQ(local->output, 3 * 340u + 2 * 7u);
  const auto r = call("srv");
  ASSERT_TRUE(r.reply.ok) << r.reply.error;
  EXPECT_EQ(r.reply.json, usage_summary_to_json(*local));
}

TEST_F(RemoteServer, WhichEntriesAreRead) {
  write_log(logs() / "top.jsonl", log_line(1000000));
  write_log(logs() / "p1" / "a.jsonl", log_line(1, "m1"));
  write_log(logs() / "p1" / ".jsonl", log_line(10));
  for (const char* name : {"x.JSONL", "x.jsonl.bak", "jsonl", "sub/deep.jsonl"})
    write_log(logs() / "p1" / name, log_line(1000000));
  fs::create_directories(logs() / "p1" / "d.jsonl");                       // opens on this server; its first read fails
  write_log(logs() / "p3" / "b.jsonl", log_line(1, "m1") + log_line(20));  // m1 counted once per call
  write_log(home() / "elsewhere" / "e.jsonl", log_line(1000000));
  fs::create_directory_symlink(home() / "elsewhere", logs() / "linked");  // listed as a link: not scanned
  write_log(logs() / "p4" / "at.jsonl", log_line(200));
  set_mtime(logs() / "p4" / "at.jsonl", kCutoffSeconds);
  write_log(logs() / "p4" / "before.jsonl", log_line(400));
  set_mtime(logs() / "p4" / "before.jsonl", kCutoffSeconds - 1);

  const UsageSummary s = scan();
  EXPECT_EQ(s.input, 1u + 10u + 20u + 200u);
  EXPECT_EQ(s.messages, 4u);
  EXPECT_TRUE(s.found);
}

TEST_F(RemoteServer, LargeLogsAreReadFromTheirLast8MiB) {
  write_log(logs() / "p" / "exact.jsonl", filled(log_line(1), kTail));  // read whole
  // One byte more: the stretch starts inside the first line, which goes up to its LF; the next line counts.
  write_log(logs() / "p" / "over.jsonl", filled(log_line(10) + log_line(100), kTail + 1));
  // The stretch starts inside "é" (its second byte): that partial line goes like any other.
  write_log(logs() / "p" / "char.jsonl", filled("\xc3\xa9 partial\n" + log_line(10000), kTail + 1));
  // No LF in the last 8 MiB: nothing counts, and nothing fails.
  write_log(logs() / "p" / "nolf.jsonl", log_line(1000) + std::string(kTail + 4096, 'a'));
  ASSERT_EQ(fs::file_size(logs() / "p" / "exact.jsonl"), kTail);
  ASSERT_EQ(fs::file_size(logs() / "p" / "over.jsonl"), kTail + 1);

  const UsageSummary s = scan();
  EXPECT_EQ(s.input, 1u + 100u + 10000u);
  EXPECT_EQ(s.messages, 3u);
}

TEST_F(RemoteServer, SpecialFilesNeitherHangNorStreamForever) {
  fs::create_directories(logs() / "p");
  // A link to an endless device: listed as a link (read) with the link's own tiny size, so only the read cap
  // ends it. A FIFO: listed as one and passed over (opening it would block the server).
  fs::create_symlink("/dev/zero", logs() / "p" / "zero.jsonl");
  ASSERT_EQ(mkfifo((logs() / "p" / "fifo.jsonl").c_str(), 0600), 0);
  write_log(logs() / "p" / "good.jsonl", log_line(5));
  const UsageSummary s = scan();
  EXPECT_EQ(s.input, 5u);
  EXPECT_EQ(s.messages, 1u);
}

TEST_F(RemoteServer, LogsFolderMissingOrEmpty) {
  EXPECT_EQ(scan(), UsageSummary{});
  const auto r = call("srv");
  ASSERT_TRUE(r.reply.ok) << r.reply.error;
  EXPECT_EQ(r.reply.json,
            R"({"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"costUsd":0.0,"messages":0,"found":false})");
  fs::create_directories(logs());
  EXPECT_EQ(scan(), UsageSummary{.found = true});
}

TEST_F(RemoteServer, FailuresBeforeTheListingAreTheReply) {
  EXPECT_EQ(call("nope").reply.error, "server not found");
  EXPECT_EQ(server_.sshd().accepted(), 0);
  {
    testing::SshdOptions no_sftp;
    no_sftp.sftp_subsystem = std::nullopt;
    TestSshd bare(no_sftp);
    bare.authorize(testing::test_keys().openssh("ed25519", false).public_line);
    testing::save_entry("srv", bare);
    EXPECT_EQ(call("srv").reply.error, "request sftp failed: Channel request subsystem failed");
  }
  // The entry still names that server's port, where nothing listens any more.
  EXPECT_EQ(call("srv").reply.error, "connect failed: Connection refused (os error 111)");
}

}  // namespace
}  // namespace korvalin::usage
