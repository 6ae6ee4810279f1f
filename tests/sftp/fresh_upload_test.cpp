// The one-off upload over a connection of its own.
#include "sftp/remote.hpp"
#include "sftp_fixture.hpp"
#include "ssh/connect_params.hpp"
#include "support/await_result.hpp"

namespace korvalin::testing {
namespace {

using FreshUpload = SftpTest;

// Blocks until the upload is over. The entry "srv" must have been saved before; if its parameters
// can't be had, that error is returned and no connection is tried.
Result<std::string> upload(const std::string& folder, const std::string& name, std::string content) {
  auto params = ssh::server_connect_params("srv");
  if (!params) return err(params.error());
  return await_result(sftp::upload_via_new_connection(*params, folder, name, std::move(content)));
}

TEST_F(FreshUpload, FoldersFromTheHomeAndTheFile) {
  // The server answers with the resolved path, which differs from home() if the temporary folder
  // is reached through a symbolic link.
  const std::string home = std::filesystem::canonical(server_.home()).string();
  // The three extra bytes make the last write a partial one for any block size that is a power of
  // two above two.
  const std::string image = pattern(5 * 1024 * 1024 + 3);
  auto path = upload(".korvalin/pastes", "shot.png", image);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, home + "/.korvalin/pastes/shot.png");
  EXPECT_TRUE(read_file(server_.home() / ".korvalin" / "pastes" / "shot.png") == image);

  // A leading slash doesn't leave the home: "/a/b" and "a//b/" name the same folder there, and ""
  // is the home itself.
  const std::pair<std::string, std::string> folders[] = {{"a//b/", "/a/b/"}, {"/a/b", "/a/b/"}, {"", "/"}};
  for (const auto& [folder, middle] : folders) {
    auto p = upload(folder, "empty", "");
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(*p, home + middle + "empty");
    EXPECT_EQ(read_file(home + middle + "empty"), "");
  }
}

TEST_F(FreshUpload, CreateRefusedAndHostKeyChanged) {
  // From the folder "x" this name leads to "nowhere" beside the home. Only the named folder is
  // created, not those inside the name, so the create fails.
  auto refused = upload("x", "../../nowhere/f", "bytes");
  EXPECT_EQ(refused.ok() ? std::string("ok") : refused.error(), "create remote failed: No such file: No such file");
  // This upload must succeed first: the host key is then known, and the new keys count as changed
  // rather than as first seen.
  ASSERT_TRUE(upload("", "first", "1").ok());
  server_.sshd().replace_host_keys();
  auto changed = upload("", "second", "2");
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().rfind("HOST_KEY_CHANGED:", 0), 0u) << changed.error();
  EXPECT_FALSE(std::filesystem::exists(server_.home() / "second"));
}

// Creating the folders fails here too, yet the error reported is that of creating the file.
TEST(FreshUploadReadOnly, FolderStepIgnoredCreateRefused) {
  SftpServer server("-R");
  save_entry("srv", server.sshd());
  TestSshAgent agent;
  agent.add(test_keys().openssh("ed25519", false));
  ScopedEnv env("SSH_AUTH_SOCK", agent.socket_path());
  auto r = upload(".korvalin/pastes", "f", "x");
  EXPECT_EQ(r.ok() ? std::string("ok") : r.error(), "create remote failed: Permission denied: Permission denied");
}

}  // namespace
}  // namespace korvalin::testing
