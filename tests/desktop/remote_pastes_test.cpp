// Pastes on a saved server: uploads into .korvalin/pastes under the SFTP home and the remote clear, against a real
// sshd whose SFTP home is a folder of the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>

#include "desktop/pastes.hpp"
#include "desktop/png_encode.hpp"
#include "desktop_env.hpp"
#include "support/dispatch.hpp"
#include "support/sftp_server.hpp"
#include "support/ssh_agents.hpp"
#include "support/test_keys.hpp"

namespace korvalin::testing {
namespace {

namespace fs = std::filesystem;

// The members are built in declaration order, so SSH_AUTH_SOCK already points at the test agent
// when the server starts. The entry "srv" is saved in the constructor body because it describes
// the running server. A test then goes through call() for the command and looks at the server's
// folder directly for the effect.
class RemotePastes : public DesktopEnv {
 protected:
  // One agent serves the whole suite. The fixture's constructor dereferences agent_, so it must be
  // set before the first test object is built.
  static void SetUpTestSuite() { agent_ = agent_with_test_key(); }
  static void TearDownTestSuite() { agent_.reset(); }
  RemotePastes() : agent_env_("SSH_AUTH_SOCK", agent_->socket_path()) { save_entry("srv", server_.sshd()); }

  CallResult call(const std::string& command, const OutJson& args) {
    return dispatch(app_, command, args.dump(), std::chrono::seconds(60));
  }
  // The remote pastes folder as the server names it.
  std::string remote_pastes() const { return fs::canonical(server_.home()).string() + "/.korvalin/pastes"; }
  fs::path pastes_on_server() const { return server_.home() / ".korvalin" / "pastes"; }
  // Takes only the top level: a subfolder or a link counts as one name, and the content of a
  // subfolder does not show. The iterator throws when the folder is missing, so call this only
  // once it exists.
  std::set<std::string> left_on_server() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(pastes_on_server())) names.insert(e.path().filename().string());
    return names;
  }

  static std::unique_ptr<TestSshAgent> agent_;
  ScopedEnv agent_env_;
  SftpServer server_;
};

std::unique_ptr<TestSshAgent> RemotePastes::agent_;

TEST_F(RemotePastes, EachUploadLandsInThePastesFolderUnderTheHome) {
  const std::string image(70000, '\x89');  // more than one write request
  const auto local = home() / "a b.png";
  write_file(local, image);
  const std::vector<std::uint8_t> pixels(5 * 3 * 4, 0x5A);
  recording_handle(app_)->set_clipboard_image(ClipboardImage{pixels, 5, 3});
  // The expected bytes come from the program's own encoder, so this case checks that the upload
  // carries them whole, not that the encoding is right.
  const auto png = desktop::clipboard_image_to_png(pixels, 5, 3);
  ASSERT_TRUE(png.ok());

  // An uploaded name is prefix, 19-character timestamp, suffix; the two outer parts depend on the
  // command and its arguments.
  struct Case {
    const char* command;
    OutJson args;
    const char* prefix;
    const char* suffix;
    std::string bytes;
  };
  const Case cases[] = {
      {"upload_image_bytes",
       {{"serverId", "srv"}, {"b64", "/9j/"}, {"ext", "jpeg"}},
       "paste-",
       ".jpeg",
       "\xff\xd8\xff"},
      {"upload_image_bytes", {{"serverId", "srv"}, {"b64", ""}, {"ext", "x-icon"}}, "paste-", ".png", ""},
      {"upload_local_image", {{"serverId", "srv"}, {"path", local.string()}}, "", "-a b.png", image},
      {"upload_clipboard_image", {{"serverId", "srv"}}, "paste-", ".png", std::string(png->begin(), png->end())},
  };
  for (const Case& c : cases) {
    // The stamps taken before and after the call bracket the one in the name. All have the same
    // fixed width with the largest unit first, so comparing them as strings compares them in time.
    const std::string before = desktop::paste_timestamp();
    const auto r = call(c.command, c.args);
    const std::string after = desktop::paste_timestamp();
    ASSERT_TRUE(r.reply.ok) << c.command << ": " << r.reply.error;
    // The reply is a JSON string, so it is parsed to drop the quotes and escapes before the path
    // is compared.
    const std::string path = Json::parse(r.reply.json).get<std::string>();
    ASSERT_TRUE(path.starts_with(remote_pastes() + "/")) << path;
    const std::string name = path.substr(remote_pastes().size() + 1);
    ASSERT_TRUE(name.starts_with(c.prefix) && name.ends_with(c.suffix)) << name;
    // The stamp has 8 + 1 + 6 + 1 + 3 = 19 characters. In "20250314-093015.042-a b.png" it starts
    // at 0, as the prefix is empty; after "paste-" it starts at 6.
    const std::string stamp = name.substr(std::strlen(c.prefix), 19);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{8}-\d{6}\.\d{3})"))) << name;
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the 70000 bytes of the image.
    EXPECT_TRUE(read_file(pastes_on_server() / name) == c.bytes) << c.command;
  }
  // One file for each case: no upload replaced an earlier one, and none left a second file beside
  // its own.
  EXPECT_EQ(left_on_server().size(), std::size(cases));
  EXPECT_FALSE(fs::exists(pastes())) << "nothing is stored locally";
}

TEST_F(RemotePastes, ClearRemovesWhatIsNoFolderOneByOne) {
  EXPECT_EQ(call("clear_paste_images", {{"serverId", "srv"}}).reply.json, "0");
  EXPECT_FALSE(fs::exists(server_.home() / ".korvalin")) << "a missing folder is not created";

  const auto dir = pastes_on_server();
  fs::create_directories(dir / "sub");
  for (const char* name : {"paste-1.png", "20250314-093015.042-a b.png"}) write_file(dir / name, "x");
  write_file(dir / "sub" / "inner.png", "x");
  write_file(server_.home() / "target.png", "kept");
  fs::create_symlink(server_.home() / "target.png", dir / "link-to-file.png");
  // This link leads back to the home that holds the pastes folder itself, so a clear that followed
  // it would reach files outside the folder.
  fs::create_symlink(server_.home(), dir / "link-to-folder");
  fs::create_symlink(server_.home() / "gone.png", dir / "broken-link.png");

  // Links of every kind are removed as links; only the subfolder stays, with its content.
  const auto r = call("clear_paste_images", {{"serverId", "srv"}});
  ASSERT_TRUE(r.reply.ok) << r.reply.error;
  // Two plain files and three links make five; the subfolder is neither removed nor counted.
  EXPECT_EQ(r.reply.json, "5");
  EXPECT_EQ(left_on_server(), std::set<std::string>{"sub"});
  EXPECT_TRUE(fs::exists(dir / "sub" / "inner.png"));
  // The link to this file is gone while the file keeps its content, which shows that the removal
  // did not go through the link.
  EXPECT_EQ(read_file(server_.home() / "target.png"), "kept");
  EXPECT_EQ(call("clear_paste_images", {{"serverId", "srv"}}).reply.json, "0");

  // A file where the folder should be cannot be listed: nothing to clear.
  fs::remove_all(dir);
  write_file(dir, "not a folder");
  EXPECT_EQ(call("clear_paste_images", {{"serverId", "srv"}}).reply.json, "0");
  EXPECT_EQ(read_file(dir), "not a folder");
  EXPECT_FALSE(fs::exists(pastes())) << "the local folder is not touched";
}

// The immutable flag makes the server's unlink fail even for root; restored before the folder is removed.
class ImmutableFile {
 public:
  // The descriptor stays open for the object's life because the destructor needs it to take the
  // flag off again. set_ becomes true only when the open, the read of the flags and the write all
  // succeed; the comma expression adds the flag to those just read, so the others are kept.
  explicit ImmutableFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = 0;
    set_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags |= FS_IMMUTABLE_FL, ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0);
  }
  ~ImmutableFile() {
    int flags = 0;
    // The flags are read afresh and only the immutable bit is cleared. Nothing is changed when the
    // constructor did not manage to set it.
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  bool set() const { return set_; }

 private:
  int fd_;
  bool set_ = false;
};

TEST_F(RemotePastes, ARefusedRemovalIsNotCounted) {
  const auto dir = pastes_on_server();
  fs::create_directories(dir);
  for (const char* name : {"a.png", "b.png", "held.png"}) write_file(dir / name, "x");
  // As a local of the test body this is destroyed before the fixture's members, so the flag is off
  // again by the time the server's home goes away, also when the test is skipped.
  ImmutableFile held(dir / "held.png");
  if (!held.set()) GTEST_SKIP() << "this file system cannot mark a file immutable";
  // Of three files one is held, so the reply is 2: a refused removal lowers the count but does not
  // turn the reply into an error.
  EXPECT_EQ(call("clear_paste_images", {{"serverId", "srv"}}).reply.json, "2");
  EXPECT_EQ(left_on_server(), std::set<std::string>{"held.png"});
}

TEST(RemotePastesRefused, ServerTextsComeBackUnchanged) {
  TestSshAgent agent;
  agent.add(test_keys().openssh("ed25519", false));
  ScopedEnv agent_env("SSH_AUTH_SOCK", agent.socket_path());
  struct Case {
    const char* what;
    // An empty string is a normal SFTP server, while "-R" makes it read-only.
    std::optional<std::string> subsystem_flags;  // none: the server offers no SFTP
    std::function<void(const fs::path& home)> prepare;
    const char* upload_error;
    const char* clear_reply;  // the count, or the error text
  };
  // Puts a paste in place first, so that a reply of "0" from the read-only server means a refused
  // removal and not an empty folder.
  const auto one_paste = [](const fs::path& home) {
    fs::create_directories(home / ".korvalin" / "pastes");
    write_file(home / ".korvalin" / "pastes" / "paste-1.png", "x");
  };
  const auto file_as_folder = [](const fs::path& home) {
    fs::create_directories(home / ".korvalin");
    write_file(home / ".korvalin" / "pastes", "x");
  };
  // The table below keeps pointers into this string, so it has to outlive the cases.
  const std::string no_sftp = "request sftp failed: Channel request subsystem failed";
  const Case cases[] = {
      {"read-only: folder requests refused silently, the file is not", "-R", one_paste,
       "create remote failed: Permission denied: Permission denied", "0"},
      {"a file where the folder goes", "", file_as_folder, "create remote failed: No such file: No such file", "0"},
      {"no sftp subsystem", std::nullopt, one_paste, no_sftp.c_str(), no_sftp.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each server has host keys of its own and may reuse a port: a fresh configuration folder and home each time.
    TempDir local;
    // Both variables are set before the entry is saved and the app is made, so that these use this
    // round's folders. They are declared after the folder and therefore restored before it is
    // removed.
    ScopedEnv home("HOME", local.path().string()), config("XDG_CONFIG_HOME", (local.path() / "config").string());
    TempDir sftp_home;
    SshdOptions options;
    options.sftp_subsystem = std::nullopt;
    if (c.subsystem_flags) {
      options.sftp_subsystem = "internal-sftp -d " + sftp_home.path().string();
      if (!c.subsystem_flags->empty()) *options.sftp_subsystem += " " + *c.subsystem_flags;
    }
    TestSshd sshd(options);
    sshd.authorize(test_keys().openssh("ed25519", false).public_line);
    save_entry("srv", sshd);
    c.prepare(sftp_home.path());
    auto app = make_app_core();

    const auto up =
        dispatch(app, "upload_image_bytes", R"({"serverId":"srv","b64":"QQ==","ext":"png"})", std::chrono::seconds(60));
    EXPECT_EQ(up.reply.error, c.upload_error);
    const auto cleared = dispatch(app, "clear_paste_images", R"({"serverId":"srv"})", std::chrono::seconds(60));
    EXPECT_EQ(cleared.reply.ok ? cleared.reply.json : cleared.reply.error, c.clear_reply);
    // Skipped where the path is a plain file; in the other cases the paste must have survived the
    // clear.
    if (fs::is_directory(sftp_home.path() / ".korvalin" / "pastes")) {
      EXPECT_TRUE(fs::exists(sftp_home.path() / ".korvalin" / "pastes" / "paste-1.png"));
    }
    EXPECT_FALSE(fs::exists(local.path() / ".korvalin")) << "nothing is stored locally";
  }
}

}  // namespace
}  // namespace korvalin::testing
