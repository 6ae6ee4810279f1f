// The connection under a session ends with the session's last holder: after a disconnect, after a one-off upload,
// and also when a stalled server left a write waiting for room it never gives.
#include <signal.h>

#include <future>

#include "sftp/client.hpp"
#include "sftp/remote.hpp"
#include "sftp_fixture.hpp"
#include "ssh/connect_params.hpp"
#include "support/await_result.hpp"
#include "support/scoped_sftp_limits.hpp"

namespace korvalin::testing {
namespace {

using Release = SftpTest;

TEST_F(Release, TheConnectionEndsAfterADisconnectAndAfterAOneOffUpload) {
  const auto id = connect();
  EXPECT_EQ(server_.sshd().live_links(), 1);
  EXPECT_EQ(ok("sftp_disconnect", R"({"id":)" + quoted(id) + "}"), "null");
  EXPECT_TRUE(eventually([&] { return server_.sshd().live_links() == 0; }));

  auto params = ssh::server_connect_params("srv");
  ASSERT_TRUE(params.ok()) << params.error();
  const auto path = await_result(sftp::upload_via_new_connection(*params, "pastes", "p.png", pattern(1000)));
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_TRUE(eventually([&] { return server_.sshd().live_links() == 0; }));
}

// A stopped server process (a hung network home, say) while sshd itself still answers.
class StalledServer : public SftpTest {
 protected:
  StalledServer() : SftpTest(SftpWire::Logged) {}
  ~StalledServer() override {
    if (stopped_ > 0) ::kill(stopped_, SIGCONT);
  }
  void stop(pid_t pid) {
    stopped_ = pid;
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  }
  pid_t stopped_ = -1;
};

TEST_F(StalledServer, AnUploadThatTimedOutLetsGoOfTheConnection) {
  // More in flight than the server's channel window takes: the session's writer is left waiting for room. (The
  // time limit also covers the start of the server's own process.)
  ScopedSftpLimits limits([](sftp::SftpLimits& l) {
    l.request_timeout = std::chrono::seconds(1);
    l.window = 64;
  });
  TempDir local;
  write_file(local / "big", pattern(32 * 1024 * 1024));
  const auto id = connect();
  const auto pids = server_.server_pids();
  ASSERT_EQ(pids.size(), 1u);
  auto running = std::async(std::launch::async, [&] {
    return dispatch(
        app_, "sftp_upload",
        R"({"id":)" + quoted(id) + R"(,"local":)" + quoted((local / "big").string()) + R"(,"remote":"big"})",
        std::chrono::seconds(60));
  });
  ASSERT_TRUE(eventually([&] { return server_.wire_log().find(R"(open "big" flags WRITE)") != std::string::npos; },
                         std::chrono::seconds(30)));
  stop(pids[0]);
  EXPECT_EQ(running.get().reply.error, "upload failed: Timeout");
  EXPECT_EQ(server_.sshd().live_links(), 1);  // still registered
  EXPECT_EQ(ok("sftp_disconnect", R"({"id":)" + quoted(id) + "}"), "null");
  EXPECT_TRUE(eventually([&] { return server_.sshd().live_links() == 0; }));
}

}  // namespace
}  // namespace korvalin::testing
