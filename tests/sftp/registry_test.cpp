// Opening and closing SFTP sessions of saved entries through the commands.
#include <regex>

#include "sftp_fixture.hpp"
#include "support/test_keys.hpp"

namespace korvalin::testing {
namespace {

using Registry = SftpTest;

TEST_F(Registry, ConnectRepliesIdThenTheServersHome) {
  const auto reply = ok("sftp_connect", R"({"serverId":"srv"})");
  // Accepts a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b. The
  // raw string needs its own delimiter because the pattern itself contains a parenthesis followed
  // by a quote.
  const std::regex shape(
      R"re(\{"id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}","home":"(.*)"\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(reply, m, shape)) << reply;
  EXPECT_EQ(m[1].str(), std::filesystem::canonical(server_.home()).string());
}

TEST_F(Registry, UnknownEntryConnectsNowhere) {
  EXPECT_EQ(error("sftp_connect", R"({"serverId":"nope"})"), "server not found");
  // No connection accepted means that the entry is looked up before anything is sent to a server.
  EXPECT_EQ(server_.sshd().accepted(), 0);
}

TEST_F(Registry, MissingSubsystemIsRefusedAtTheRequest) {
  SshdOptions no_sftp;
  no_sftp.sftp_subsystem = std::nullopt;
  TestSshd sshd(no_sftp);
  // The login has to succeed, so that the refusal can come only from the missing subsystem.
  sshd.authorize(test_keys().openssh("ed25519", false).public_line);
  // Saved under the fixture's id "srv", so that the command reaches this server and not the
  // fixture's.
  save_entry("srv", sshd);
  const auto text = error("sftp_connect", R"({"serverId":"srv"})");
  EXPECT_EQ(text.rfind("request sftp failed: ", 0), 0u) << text;
}

// Disconnecting answers "null" for an open session, a closed one and an id never given out.
// Afterwards the closed id is refused, while the other session still lists the empty home.
TEST_F(Registry, TwoSessionsAreIndependentAndDisconnectNeverFails) {
  const auto a = connect(), b = connect();
  ASSERT_NE(a, b);
  EXPECT_EQ(ok("sftp_disconnect", R"({"id":)" + quoted(a) + "}"), "null");
  EXPECT_EQ(ok("sftp_disconnect", R"({"id":)" + quoted(a) + "}"), "null");
  EXPECT_EQ(ok("sftp_disconnect", R"({"id":"unknown"})"), "null");
  EXPECT_EQ(error("sftp_list", R"({"id":)" + quoted(a) + R"(,"path":"."})"), "no such sftp session");
  EXPECT_EQ(ok("sftp_list", R"({"id":)" + quoted(b) + R"(,"path":"."})"), "[]");
}

TEST_F(Registry, EveryFileCommandNamesAnUnknownSession) {
  // Well formed, but never given out by a connect: the commands must fail at the look-up and not
  // at reading the id.
  const std::string id = R"("id":"0e8d1d5e-56ff-4c3c-9a43-000000000000")";
  const std::pair<const char*, std::string> calls[] = {
      {"sftp_list", "{" + id + R"(,"path":"/"})"},
      {"sftp_download", "{" + id + R"(,"remote":"/x","local":"/tmp/never-written"})"},
      {"sftp_upload", "{" + id + R"(,"local":"/etc/hostname","remote":"/x"})"},
      {"sftp_mkdir", "{" + id + R"(,"path":"/x"})"},
      {"sftp_remove", "{" + id + R"(,"path":"/x","isDir":true})"},
      {"sftp_remove", "{" + id + R"(,"path":"/x","isDir":false})"},
      {"sftp_edit_open", "{" + id + R"(,"path":"/x"})"},
  };
  for (const auto& [command, args] : calls) EXPECT_EQ(error(command, args), "no such sftp session") << command;
  // The download must find its session before it creates the local file; otherwise a failed call
  // would leave an empty one behind.
  EXPECT_FALSE(std::filesystem::exists("/tmp/never-written"));
}

}  // namespace
}  // namespace korvalin::testing
