// Downloads and uploads through the commands: sizes around every boundary of the pipelined copy, refusals with
// the server's texts, a link cut mid-transfer, and a disconnect while a transfer runs.
#include <future>

#include "sftp/client.hpp"
#include "sftp_fixture.hpp"

namespace korvalin::testing {
namespace {

using Transfers = SftpTest;

std::string args3(const std::string& id, const std::string& k1, const std::string& v1, const std::string& k2,
                  const std::string& v2) {
  return R"({"id":)" + Json(id).dump() + ",\"" + k1 + "\":" + Json(v1).dump() + ",\"" + k2 + "\":" + Json(v2).dump() +
         "}";
}

std::vector<std::string> leftovers(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Transfers, SizesAroundEveryBoundaryBothWays) {
  const std::size_t request = sftp::sftp_limits().request_size;
  const std::size_t window = static_cast<std::size_t>(request) * sftp::sftp_limits().window;
  const std::size_t sizes[] = {0,       1,           8191,       8192,   8193,       request - 1,
                               request, request + 1, window - 1, window, window + 1, 3 * 1024 * 1024 + 17};
  TempDir local;
  const auto id = connect();
  for (const auto size : sizes) {
    const std::string name = "f" + std::to_string(size);
    const std::string content = pattern(size, static_cast<unsigned>(size + 3));
    write_file(server_.home() / name, content);
    ok("sftp_download", args3(id, "remote", name, "local", (local / name).string()));
    EXPECT_TRUE(read_file(local / name) == content) << "download of " << size << " bytes";

    const std::string back = pattern(size, static_cast<unsigned>(size + 7));
    write_file(local / ("up" + name), back);
    write_file(server_.home() / ("up" + name), std::string(size + 100, 'x'));  // longer: cut to the new length
    ok("sftp_upload", args3(id, "local", (local / ("up" + name)).string(), "remote", "up" + name));
    EXPECT_TRUE(read_file(server_.home() / ("up" + name)) == back) << "upload of " << size << " bytes";
  }
}

TEST_F(Transfers, DownloadReplacesKeepingTheModeAndLeavesNothingBehind) {
  TempDir local;
  write_file(server_.home() / "r", "remote");
  write_file(local / "t", "an older and longer local file");
  std::filesystem::permissions(local / "t", std::filesystem::perms(0640));
  const auto id = connect();
  ok("sftp_download", args3(id, "remote", "r", "local", (local / "t").string()));
  EXPECT_EQ(read_file(local / "t"), "remote");
  EXPECT_EQ(std::filesystem::status(local / "t").permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(leftovers(local.path()), std::vector<std::string>{"t"});
}

TEST_F(Transfers, RefusalsCarryTheirTexts) {
  TempDir local;
  write_file(local / "kept", "kept");
  std::filesystem::create_directory(local / "folder");
  write_file(server_.home() / "r", "remote");
  std::filesystem::create_directory(server_.home() / "rdir");
  const auto id = connect();
  struct Case {
    const char* command;
    std::string args;
    std::string text;
  };
  const Case cases[] = {
      {"sftp_download", args3(id, "remote", "missing", "local", (local / "kept").string()),
       "open remote failed: No such file: No such file"},
      {"sftp_download", args3(id, "remote", "r", "local", (local / "folder").string()),
       "create local failed: Is a directory (os error 21)"},
      {"sftp_download", args3(id, "remote", "r", "local", (local / "no" / "x").string()),
       "create local failed: No such file or directory (os error 2)"},
      {"sftp_download", args3(id, "remote", "rdir", "local", (local / "kept").string()),
       "download failed: Failure: Failure"},
      {"sftp_upload", args3(id, "local", (local / "folder").string(), "remote", "new1"),
       "read local failed: Is a directory (os error 21)"},
      {"sftp_upload", args3(id, "local", (local / "missing").string(), "remote", "new2"),
       "read local failed: No such file or directory (os error 2)"},
      {"sftp_upload", args3(id, "local", (local / "kept").string(), "remote", "nodir/x"),
       "create remote failed: No such file: No such file"},
      {"sftp_upload", args3(id, "local", (local / "kept").string(), "remote", "rdir"),
       "create remote failed: Failure: Failure"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.text) << c.args;
  EXPECT_EQ(read_file(local / "kept"), "kept");
  EXPECT_EQ(leftovers(local.path()), (std::vector<std::string>{"folder", "kept"}));
  EXPECT_FALSE(std::filesystem::exists(server_.home() / "new1"));
  EXPECT_FALSE(std::filesystem::exists(server_.home() / "new2"));
}

TEST(TransfersReadOnly, ServerRefusesWrites) {
  SftpServer server("-R");
  save_entry("ro", server.sshd());
  TempDir local;
  write_file(local / "x", "x");
  auto app = make_app_core();
  TestSshAgent agent;
  agent.add(test_keys().openssh("ed25519", false));
  ScopedEnv env("SSH_AUTH_SOCK", agent.socket_path());
  auto r = dispatch(app, "sftp_connect", R"({"serverId":"ro"})", std::chrono::seconds(60));
  ASSERT_TRUE(r.reply.ok) << r.reply.error;
  const auto id = Json::parse(r.reply.json)["id"].get<std::string>();
  r = dispatch(app, "sftp_upload", args3(id, "local", (local / "x").string(), "remote", "x"));
  EXPECT_EQ(r.reply.error, "create remote failed: Permission denied: Permission denied");
}

TEST_F(Transfers, LinkCutMidTransferFailsAndKeepsTheTarget) {
  TempDir local;
  const std::string big = pattern(6 * 1024 * 1024);
  write_file(server_.home() / "big", big);
  write_file(local / "target", "untouched");
  write_file(local / "up", big);
  {
    const auto id = connect();
    server_.sshd().cut_links_after(1024 * 1024);
    const auto text = error("sftp_download", args3(id, "remote", "big", "local", (local / "target").string()));
    EXPECT_EQ(text.rfind("download failed: ", 0), 0u) << text;
    EXPECT_EQ(read_file(local / "target"), "untouched");
    EXPECT_EQ(leftovers(local.path()), (std::vector<std::string>{"target", "up"}));
  }
  {
    const auto id = connect();
    server_.sshd().cut_links_after(1024 * 1024);
    const auto text = error("sftp_upload", args3(id, "local", (local / "up").string(), "remote", "upped"));
    EXPECT_TRUE(text.rfind("upload failed: ", 0) == 0 || text.rfind("flush failed: ", 0) == 0) << text;
  }
}

TEST_F(Transfers, DisconnectLetsARunningTransferFinish) {
  TempDir local;
  const std::string big = pattern(8 * 1024 * 1024);
  write_file(server_.home() / "big", big);
  const auto id = connect();
  auto running = std::async(std::launch::async, [&] {
    return dispatch(app_, "sftp_download", args3(id, "remote", "big", "local", (local / "big").string()),
                    std::chrono::seconds(60));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ok("sftp_disconnect", R"({"id":)" + quoted(id) + "}"), "null");
  const auto r = running.get();
  EXPECT_TRUE(r.reply.ok) << r.reply.error;
  EXPECT_TRUE(read_file(local / "big") == big);
}

TEST_F(Transfers, StalledServerTimesOut) {
  auto limits = sftp::sftp_limits();
  const auto saved = limits;
  limits.request_timeout = std::chrono::milliseconds(300);
  sftp::set_sftp_limits(limits);
  const auto id = connect();
  server_.sshd().stall_links();
  EXPECT_EQ(error("sftp_mkdir", R"({"id":)" + quoted(id) + R"(,"path":"d"})"), "mkdir failed: Timeout");
  sftp::set_sftp_limits(saved);
}

}  // namespace
}  // namespace korvalin::testing
