// What the server saw: OpenSSH's sftp-server as its own process behind the test sshd, logging every request, so
// these tests assert on the wire itself (open flags and attributes, one request per command, where fsync goes).
#include "sftp/client.hpp"
#include "sftp_fixture.hpp"

namespace korvalin::testing {
namespace {

class Wire : public SftpTest {
 protected:
  Wire() : SftpTest(SftpWire::Logged) {}
};

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST_F(Wire, EachCommandsRequestsAsTheServerLoggedThem) {
  TempDir local;
  write_file(server_.home() / "down", pattern(300000));
  // Larger than the requests one window holds: the acknowledgements are awaited during the copy.
  const std::size_t large = 3 * std::size_t{sftp::sftp_limits().request_size} * sftp::sftp_limits().window / 2;
  write_file(local / "up", pattern(large));
  const auto id = connect();
  const std::string sid = R"({"id":)" + quoted(id);
  struct Case {
    const char* command;
    std::string args;
    std::string reply;                                // "null" or the error text
    std::vector<std::pair<std::string, int>> logged;  // a text and how often the server logged it meanwhile
  };
  const Case cases[] = {
      // The open carries the read flag alone and no attributes (the server shows them as mode 0666).
      {"sftp_download",
       sid + R"(,"remote":"down","local":)" + quoted((local / "down").string()) + "}",
       "null",
       {{R"(open "down" flags READ mode 0666)", 1}, {R"(read "down")", 4}}},
      // An empty local path fails before anything is read.
      {"sftp_download",
       sid + R"(,"remote":"down","local":""})",
       "create local failed: No such file or directory (os error 2)",
       {{R"(open "down" flags READ mode 0666)", 1}, {R"(read "down")", 0}}},
      // WRITE, CREAT and TRUNC with an empty attribute set; one fsync, after the last write.
      {"sftp_upload",
       sid + R"(,"local":)" + quoted((local / "up").string()) + R"(,"remote":"up"})",
       "null",
       {{R"(open "up" flags WRITE,CREATE,TRUNCATE mode 0666)", 1}, {R"(fsync "up")", 1}}},
      // One request each, nothing looked up before or after.
      {"sftp_mkdir", sid + R"(,"path":"d"})", "null", {{R"(mkdir name "d" mode 0777)", 1}, {"stat name", 0}}},
      {"sftp_mkdir", sid + R"(,"path":"d"})", "mkdir failed: Failure: Failure", {{"mkdir name", 1}, {"stat name", 0}}},
      {"sftp_remove", sid + R"(,"path":"d","isDir":true})", "null", {{R"(rmdir name "d")", 1}, {"stat name", 0}}},
      {"sftp_remove",
       sid + R"(,"path":"up","isDir":false})",
       "null",
       {{R"(remove name "up")", 1}, {"rmdir", 0}, {"stat name", 0}}},
  };
  for (const auto& c : cases) {
    const std::size_t before = server_.wire_log().size();
    const auto r = dispatch(app_, c.command, c.args, std::chrono::seconds(60));
    EXPECT_EQ(r.reply.ok ? r.reply.json : r.reply.error, c.reply) << c.command << " " << c.args;
    const std::string logged = server_.wire_log().substr(before);
    for (const auto& [text, times] : c.logged) EXPECT_EQ(count(logged, text), times) << text << " in:\n" << logged;
    if (c.command == std::string("sftp_upload")) {
      EXPECT_LT(logged.rfind(R"(write "up")"), logged.find(R"(fsync "up")")) << "an fsync during the copy";
    }
  }
  EXPECT_TRUE(read_file(local / "down") == pattern(300000));
}

}  // namespace
}  // namespace korvalin::testing
