// Downloads and uploads through the commands: sizes around every boundary of the pipelined copy, what a download
// does with its target, refusals with the server's texts, transfers side by side, and links that are cut, stall, go
// slowly or outlive their disconnect.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "sftp/client.hpp"
#include "sftp_fixture.hpp"
#include "support/scoped_sftp_limits.hpp"

namespace korvalin::testing {
namespace {

// Values pass through Json, so quotes and backslashes in a path are escaped; the two keys are
// pasted in as they are and must be plain words. With id "7", args3(id, "remote", "r", "local",
// "/t/r") gives {"id":"7","remote":"r","local":"/t/r"}.
std::string args3(const std::string& id, const std::string& k1, const std::string& v1, const std::string& k2,
                  const std::string& v2) {
  return R"({"id":)" + Json(id).dump() + ",\"" + k1 + "\":" + Json(v1).dump() + ",\"" + k2 + "\":" + Json(v2).dump() +
         "}";
}

// Lists hidden names too, so a forgotten temporary file shows up. A directory is walked in no
// fixed order; the sort is what lets tests compare with a literal list.
std::vector<std::string> leftovers(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Transfers : public SftpTest {
 protected:
  // Starts a download of `remote` over a link slowed to `bytes` per 10 ms, and waits for a real mid-transfer point:
  // bytes of it have reached the local disk.
  std::future<CallResult> download_slowly(const std::string& id, const std::string& remote,
                                          const std::filesystem::path& local, std::size_t bytes) {
    // The link is slowed before the download starts; otherwise a fast copy could be over before
    // the wait below ever sees a partial file.
    server_.sshd().slow_links(bytes, std::chrono::milliseconds(10));
    const std::string args = args3(id, "remote", remote, "local", local.string());
    // args is captured by copy because the task goes on after this function has returned. The
    // fixture itself outlives the future, which the test body holds.
    auto running = std::async(std::launch::async,
                              [this, args] { return dispatch(app_, "sftp_download", args, std::chrono::seconds(60)); });
    // Looks at the first partial file alone, so the target's folder should hold one running
    // download. The check is non-fatal: if no bytes arrive, the future is still returned and the
    // caller can collect its result.
    EXPECT_TRUE(eventually([&] {
      const auto parts = partial_downloads(local.parent_path());
      return !parts.empty() && parts[0].second > 0;
    }));
    return running;
  }
};

TEST_F(Transfers, SizesAroundEveryBoundaryBothWays) {
  // Taken from the limits in force, so the sizes follow when they change. One window is
  // request_size times the number of requests; one byte less, exact and one byte more are tried
  // around both values.
  const std::size_t request = sftp::sftp_limits().request_size;
  const std::size_t window = static_cast<std::size_t>(request) * sftp::sftp_limits().window;
  const std::size_t sizes[] = {0,       1,           8191,       8192,   8193,       request - 1,
                               request, request + 1, window - 1, window, window + 1, 3 * 1024 * 1024 + 17};
  TempDir local;
  const auto id = connect();
  for (const auto size : sizes) {
    const std::string name = "f" + std::to_string(size);
    // The two directions use different seeds (size + 3 and size + 7), so bytes left over from the
    // download cannot pass for a correct upload. Size 0 checks that an empty file is still created
    // or cut to nothing.
    const std::string content = pattern(size, static_cast<unsigned>(size + 3));
    write_file(server_.home() / name, content);
    ok("sftp_download", args3(id, "remote", name, "local", (local / name).string()));
    // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, so a mismatch reports the size
    // instead of printing megabytes of binary data.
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
  // Longer than the six bytes that replace it: a download that overwrote without truncating would
  // leave the tail of the old text. The mode 0640 is set explicitly so that the later check does
  // not depend on the umask.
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
  ASSERT_EQ(::mkfifo((local / "fifo").c_str(), 0600), 0);
  write_file(server_.home() / "r", "remote");
  std::filesystem::create_directory(server_.home() / "rdir");
  const auto id = connect();
  // One refused command: its arguments and the whole error text expected, not just a part of it.
  struct Case {
    const char* command;
    std::string args;
    std::string text;
  };
  // The prefix tells which step failed. A missing remote file fails at the open, while a remote
  // folder opens and fails only when it is read, hence "download failed". Local errors end in the
  // errno, 21 for a directory and 2 for a missing path; remote ones give the status and then the
  // server's message.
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
      // A FIFO would hold a thread until someone writes to it, a device would never end.
      {"sftp_upload", args3(id, "local", (local / "fifo").string(), "remote", "new3"),
       "read local failed: not a regular file"},
      {"sftp_upload", args3(id, "local", "/dev/zero", "remote", "new4"), "read local failed: not a regular file"},
  };
  // All cases share one session, so each later case also shows that the refusals before it left
  // the session usable.
  for (const auto& c : cases) EXPECT_EQ(error(c.command, c.args), c.text) << c.args;
  // "kept" was the target of two failed downloads, one refused at the open and one at the read;
  // neither may have touched it or left a temporary file beside it.
  EXPECT_EQ(read_file(local / "kept"), "kept");
  EXPECT_EQ(leftovers(local.path()), (std::vector<std::string>{"fifo", "folder", "kept"}));
  // Each of these uploads is refused because of its local source, and that must happen before the
  // remote file is created.
  for (const char* never : {"new1", "new2", "new3", "new4"})
    EXPECT_FALSE(std::filesystem::exists(server_.home() / never)) << never;
}

// Stands outside the fixture because the server needs the read-only option -R, which the fixture
// does not pass. It therefore brings its own agent, and the variable has to point to it before the
// connect.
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

// The files are 6 MiB and the link is cut after 1 MiB, so most of the data is still to come when
// it breaks. Each direction connects anew, since the cut has ended the session of the first.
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
    // rfind with position 0 tests for a prefix. What follows the prefix is left open here; the
    // message only has to name the failed operation.
    EXPECT_EQ(text.rfind("download failed: ", 0), 0u) << text;
    EXPECT_EQ(read_file(local / "target"), "untouched");
    EXPECT_EQ(leftovers(local.path()), (std::vector<std::string>{"target", "up"}));
  }
  {
    const auto id = connect();
    server_.sshd().cut_links_after(1024 * 1024);
    const auto text = error("sftp_upload", args3(id, "local", (local / "up").string(), "remote", "upped"));
    EXPECT_EQ(text.rfind("upload failed: ", 0), 0u) << text;
  }
}

TEST_F(Transfers, DisconnectLetsARunningTransferFinish) {
  TempDir local;
  const std::string big = pattern(4 * 1024 * 1024);
  write_file(server_.home() / "big", big);
  const auto id = connect();
  // 4 MiB at 64 KiB per 10 ms takes 64 steps, at least 0.64 s. The helper returns once the first
  // bytes are on disk, which leaves time to stall the link before the copy is done.
  auto running = download_slowly(id, "big", local / "big", 64 * 1024);
  // The link holds still while the session is disconnected.
  server_.sshd().stall_links();
  // Answered while the link is stalled, so the disconnect can wait neither for the server nor for
  // the transfer.
  EXPECT_EQ(ok("sftp_disconnect", R"({"id":)" + quoted(id) + "}"), "null");
  // A wait of zero only asks for the state: timeout means that the download is still running after
  // the disconnect.
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(server_.sshd().live_links(), 1);
  // Must come before get(), which blocks until the download ends; on a stalled link that could
  // only be a failure.
  server_.sshd().resume_links();
  const auto r = running.get();
  EXPECT_TRUE(r.reply.ok) << r.reply.error;
  EXPECT_TRUE(read_file(local / "big") == big);
  // The transfer held the connection's last reference: it ends with the transfer.
  EXPECT_TRUE(eventually([&] { return server_.sshd().live_links() == 0; }));
}

TEST_F(Transfers, TwoDownloadsAndTwoUploadsAtOnceOnOneSession) {
  TempDir local;
  std::vector<std::string> contents;
  // Every file has its own length (3 MiB + i) and its own seed (i + 11), so data that strayed from
  // one transfer into another changes a comparison below.
  for (unsigned i = 0; i < 4; ++i) contents.push_back(pattern(3 * 1024 * 1024 + i, i + 11));
  write_file(server_.home() / "d0", contents[0]);
  write_file(server_.home() / "d1", contents[1]);
  write_file(local / "u2", contents[2]);
  write_file(local / "u3", contents[3]);
  const auto id = connect();
  // Declared after the folder and therefore destroyed before it. A future from std::async waits
  // for its task in its destructor, so no transfer outlives the files it works on.
  std::vector<std::future<CallResult>> running;
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    const std::string down = args3(id, "remote", "d" + n, "local", (local / ("d" + n)).string());
    // The argument string is copied into the task, because it belongs to one pass of the loop and
    // the task runs on beyond it.
    running.push_back(std::async(
        std::launch::async, [&, down] { return dispatch(app_, "sftp_download", down, std::chrono::seconds(60)); }));
    const std::string m = std::to_string(i + 2);
    const std::string up = args3(id, "local", (local / ("u" + m)).string(), "remote", "u" + m);
    running.push_back(std::async(std::launch::async,
                                 [&, up] { return dispatch(app_, "sftp_upload", up, std::chrono::seconds(60)); }));
  }
  for (auto& r : running) {
    const auto done = r.get();
    EXPECT_TRUE(done.reply.ok) << done.reply.error;
  }
  EXPECT_TRUE(read_file(local / "d0") == contents[0]);
  EXPECT_TRUE(read_file(local / "d1") == contents[1]);
  EXPECT_TRUE(read_file(server_.home() / "u2") == contents[2]);
  EXPECT_TRUE(read_file(server_.home() / "u3") == contents[3]);
}

// A link that delivers less than a request's answer per time limit, but keeps delivering: nothing times out.
TEST_F(Transfers, ASlowLinkThatKeepsSendingDoesNotTimeOut) {
  const std::uint32_t request = 128 * 1024;
  ScopedSftpLimits limits([&](sftp::SftpLimits& l) {
    // Lies between the two times worked out below: longer than the 0.16 s between pieces, shorter
    // than the 0.64 s for the whole answer. The download can succeed only if arriving pieces keep
    // the wait alive.
    l.request_timeout = std::chrono::milliseconds(500);
    l.request_size = request;
  });
  TempDir local;
  const std::string file = pattern(request);
  write_file(server_.home() / "f", file);
  // Connects at full speed; the link is slowed only afterwards, so the login does not run against
  // the short limit on a slow link.
  const auto id = connect();
  // 4 KiB per 20 ms: the answer takes at least 0.64 s, while a piece of it arrives every 0.16 s or so (the SSH
  // packets of 32 KiB it travels in).
  server_.sshd().slow_links(4096, std::chrono::milliseconds(20));
  EXPECT_EQ(ok("sftp_download", args3(id, "remote", "f", "local", (local / "f").string())), "null");
  EXPECT_TRUE(read_file(local / "f") == file);
}

TEST_F(Transfers, AStallMidDownloadTimesOutAndLeavesNothing) {
  ScopedSftpLimits limits([](sftp::SftpLimits& l) { l.request_timeout = std::chrono::milliseconds(300); });
  TempDir local;
  write_file(server_.home() / "big", pattern(4 * 1024 * 1024));
  const auto id = connect();
  // 4 MiB at 16 KiB per 10 ms needs 256 steps, about 2.6 s, so the stall falls well inside the
  // copy. Until then data keeps arriving far more often than the 300 ms limit.
  auto running = download_slowly(id, "big", local / "big", 16 * 1024);
  server_.sshd().stall_links();
  EXPECT_EQ(running.get().reply.error, "download failed: Timeout");
  // The target did not exist before, so the folder must end up empty: neither the temporary file
  // nor a partial target may stay.
  EXPECT_EQ(leftovers(local.path()), std::vector<std::string>{});
}

// The temporary file beside the target, and what the target keeps.
class DownloadTargets : public SftpTest {
 protected:
  // Sets or clears the immutable attribute of a folder: nothing can be created in it, not even by root, while
  // the files already in it stay writable.
  static void set_immutable(const std::filesystem::path& dir, bool on) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << dir;
    int flags = 0;
    ASSERT_EQ(::ioctl(fd, FS_IOC_GETFLAGS, &flags), 0) << "the test's temporary folder must take file attributes";
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ASSERT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0) << "the test's temporary folder must take file attributes";
    ::close(fd);
  }
};

TEST_F(DownloadTargets, AnyNameTheFileSystemTakes) {
  TempDir local;
  // With the target's name already at the limit, a temporary name formed by adding to it would be
  // too long to create.
  std::string longest;
  for (int i = 0; i < 85; ++i) longest += "\xE6\x96\x87";  // 255 bytes, the longest name a file may have here
  write_file(server_.home() / "r", "remote");
  write_file(local / longest, "older");
  const auto id = connect();
  ok("sftp_download", args3(id, "remote", "r", "local", (local / longest).string()));
  EXPECT_EQ(read_file(local / longest), "remote");
  EXPECT_EQ(leftovers(local.path()), std::vector<std::string>{longest});
}

TEST_F(DownloadTargets, AFolderThatTakesNoNewFileIsWrittenInPlace) {
  TempDir local;
  std::filesystem::create_directory(local / "closed");
  write_file(local / "closed" / "t", "an older and longer local file");
  write_file(server_.home() / "r", "remote");
  const auto id = connect();
  set_immutable(local / "closed", true);
  const auto r = dispatch(app_, "sftp_download", args3(id, "remote", "r", "local", (local / "closed" / "t").string()),
                          std::chrono::seconds(60));
  // The counterpart: "new" does not exist, so there is no file to write in place and the refusal
  // to create one is the result.
  const auto missing =
      dispatch(app_, "sftp_download", args3(id, "remote", "r", "local", (local / "closed" / "new").string()));
  // Cleared before the checks, because nothing can be removed from an immutable folder and the
  // temporary folder has to be deleted at the end.
  set_immutable(local / "closed", false);
  EXPECT_TRUE(r.reply.ok) << r.reply.error;
  EXPECT_EQ(read_file(local / "closed" / "t"), "remote");
  EXPECT_EQ(missing.reply.error, "create local failed: Operation not permitted (os error 1)");
  EXPECT_EQ(leftovers(local / "closed"), std::vector<std::string>{"t"});
}

TEST_F(DownloadTargets, AReplacedFileKeepsItsOwnerAndMode) {
  ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs root";
  TempDir local;
  write_file(local / "t", "older");
  // Owner and group differ from each other and from root, so the test notices both a replacement
  // that stays with its creator and the two ids swapped.
  ASSERT_EQ(::chown((local / "t").c_str(), 4242, 4343), 0);
  ASSERT_EQ(::chmod((local / "t").c_str(), 0640), 0);
  write_file(server_.home() / "r", "remote");
  const auto id = connect();
  ok("sftp_download", args3(id, "remote", "r", "local", (local / "t").string()));
  struct stat st {};
  ASSERT_EQ(::stat((local / "t").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  // The mask drops the file type bits that st_mode also carries and keeps the permission, set-id
  // and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(local / "t"), "remote");
}

TEST_F(Transfers, StalledServerTimesOut) {
  ScopedSftpLimits limits([](sftp::SftpLimits& l) { l.request_timeout = std::chrono::milliseconds(300); });
  const auto id = connect();
  // Stalled after the connect, so the session exists and it is the mkdir request that gets no
  // answer. The dispatcher's own limit of 60 s is far above the 300 ms that must end the wait.
  server_.sshd().stall_links();
  EXPECT_EQ(error("sftp_mkdir", R"({"id":)" + quoted(id) + R"(,"path":"d"})"), "mkdir failed: Timeout");
}

}  // namespace
}  // namespace korvalin::testing
