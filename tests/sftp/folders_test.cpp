// Creating and removing remote folders and files: one request each, the server's answer as it is.
#include "sftp_fixture.hpp"

namespace korvalin::testing {
namespace {

using Folders = SftpTest;

// The cases share one session and one home, so their order matters: the first makes "new", which
// is why the second fails, and "new" can be removed later only because it is still empty.
TEST_F(Folders, OneRequestEachWithTheServersAnswer) {
  std::filesystem::create_directories(server_.home() / "full" / "inner");
  write_file(server_.home() / "file", "x");
  const auto id = connect();
  // An unfinished JSON object: each case adds its own members and the closing brace.
  const std::string sid = R"({"id":)" + quoted(id);
  struct Case {
    const char* command;
    std::string args;
    std::string reply;  // "null" or the error text
  };
  // "a/b" fails because "a" is missing, so no parents are made, and the blanks around " blank "
  // are kept. Removing "file" with isDir true sends an RMDIR, for which OpenSSH reports "not a
  // directory" as "No such file".
  const Case cases[] = {
      {"sftp_mkdir", sid + R"(,"path":"new"})", "null"},
      {"sftp_mkdir", sid + R"(,"path":"new"})", "mkdir failed: Failure: Failure"},
      {"sftp_mkdir", sid + R"(,"path":"a/b"})", "mkdir failed: No such file: No such file"},
      {"sftp_mkdir", sid + R"(,"path":" blank "})", "null"},
      {"sftp_remove", sid + R"(,"path":"full","isDir":true})", "rmdir failed: Failure: Failure"},
      {"sftp_remove", sid + R"(,"path":"full","isDir":false})", "remove failed: Failure: Failure"},
      {"sftp_remove", sid + R"(,"path":"file","isDir":true})", "rmdir failed: No such file: No such file"},
      {"sftp_remove", sid + R"(,"path":"file","isDir":false})", "null"},
      {"sftp_remove", sid + R"(,"path":"new","isDir":true})", "null"},
      {"sftp_remove", sid + R"(,"path":"missing","isDir":false})", "remove failed: No such file: No such file"},
  };
  for (const auto& c : cases) {
    auto r = dispatch(app_, c.command, c.args, std::chrono::seconds(30));
    EXPECT_EQ(r.reply.ok ? r.reply.json : r.reply.error, c.reply) << c.command << " " << c.args;
  }
  EXPECT_TRUE(std::filesystem::is_directory(server_.home() / " blank "));
  EXPECT_TRUE(std::filesystem::is_directory(server_.home() / "full" / "inner"));
  EXPECT_FALSE(std::filesystem::exists(server_.home() / "file"));
  EXPECT_FALSE(std::filesystem::exists(server_.home() / "new"));
}

// The option -R makes OpenSSH's sftp-server read-only. The fixture isn't used, since its server
// accepts changes; entry, agent and application are set up here instead.
TEST(FoldersReadOnly, RefusedByTheServer) {
  SftpServer server("-R");
  // Made directly on disk and left empty, so that only the read-only mode can be the reason for
  // the refused rmdir.
  std::filesystem::create_directory(server.home() / "d");
  save_entry("ro", server.sshd());
  TestSshAgent agent;
  agent.add(test_keys().openssh("ed25519", false));
  ScopedEnv env("SSH_AUTH_SOCK", agent.socket_path());
  auto app = make_app_core();
  auto r = dispatch(app, "sftp_connect", R"({"serverId":"ro"})", std::chrono::seconds(60));
  ASSERT_TRUE(r.reply.ok) << r.reply.error;
  // The id is dumped as JSON again, which puts back the quotes it needs inside the arguments.
  const std::string sid = R"({"id":)" + Json(Json::parse(r.reply.json)["id"]).dump();
  EXPECT_EQ(dispatch(app, "sftp_mkdir", sid + R"(,"path":"x"})").reply.error,
            "mkdir failed: Permission denied: Permission denied");
  EXPECT_EQ(dispatch(app, "sftp_remove", sid + R"(,"path":"d","isDir":true})").reply.error,
            "rmdir failed: Permission denied: Permission denied");
  EXPECT_TRUE(std::filesystem::is_directory(server.home() / "d"));
}

}  // namespace
}  // namespace korvalin::testing
