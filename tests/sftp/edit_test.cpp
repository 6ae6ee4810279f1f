// Remote editing: the private copy, the opener, and the watcher that writes saves back.
#include <sys/stat.h>

#include "sftp/edit.hpp"
#include "sftp_fixture.hpp"

namespace korvalin::testing {
namespace {

// A single letter and colon in front of the name go as a drive prefix, so "C:x.txt" gives "x.txt",
// while "1:x" stays whole. The results "", "." and ".." come back as they are; refusing them is
// left to sftp_edit_open, which RefusalsAndWhatTheyLeave checks.
TEST(EditCopyName, TakesTheLastComponentOfEitherSeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/notes.txt", "notes.txt"},
      {"notes.txt", "notes.txt"},
      {"/home/u/", ""},
      {"/a/..\\..\\x.txt", "x.txt"},
      {"/a/C:x.txt", "x.txt"},
      {"dir/..", ".."},
      {"/x/.", "."},
      {"/my notes \xC3\xBC.txt", "my notes \xC3\xBC.txt"},
      {"-rf", "-rf"},
      {"/1:x", "1:x"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(sftp::edit_copy_name(path), name) << path;
}

// Runs the edit commands with TMPDIR pointing into tmp_, so that the copies land in
// tmp_/korvalin-edit, and with a watch interval of 100 ms. The sleeps of 300 and 400 ms in the
// tests are therefore three or four checks of the watcher; a longer interval would make their "no
// further event" checks prove nothing.
class Edit : public SftpTest {
 protected:
  // The interval is set by a free function and not for one session, so the destructor sets it to
  // two seconds again; otherwise tests that run later would keep the 100 ms.
  Edit() : tmp_env_("TMPDIR", tmp_.path().string()) { sftp::set_edit_watch_interval(std::chrono::milliseconds(100)); }
  ~Edit() override { sftp::set_edit_watch_interval(std::chrono::seconds(2)); }

  std::string open_args(const std::string& id, const std::string& path) {
    return R"({"id":)" + quoted(id) + R"(,"path":)" + quoted(path) + "}";
  }
  // rfind with position 0 can match only at the start of the name, which makes it a prefix test.
  std::vector<RecordingAppHandle::Event> edit_events() {
    std::vector<RecordingAppHandle::Event> out;
    for (auto& e : events()->events())
      if (e.name.rfind("sftp-edit-", 0) == 0) out.push_back(e);
    return out;
  }
  // Counts every edit event since the test began, not just new ones, and is content with more than
  // n. A test that wants exactly n has to sleep after this and count again with edit_events().
  bool wait_events(std::size_t n) {
    return events()->wait_until(
        [n](const auto& all) {
      std::size_t count = 0;
      for (const auto& e : all) count += e.name.rfind("sftp-edit-", 0) == 0;
      return count >= n;
        },
        std::chrono::seconds(10));
  }
  // Writes the copy with a modification time that differs from every earlier one.
  static void save(const std::filesystem::path& p, const std::string& content) {
    // The content goes first, because writing it would set the modification time to the present
    // and undo the time chosen below.
    write_file(p, content);
    // Static, so it keeps rising over all tests of the process: the first save gets 1001 seconds,
    // the next 1002. Two saves within one step of the file system's clock still differ. UTIME_OMIT
    // leaves the access time alone.
    static long long tick = 1000;
    struct timespec times[2] = {{0, UTIME_OMIT}, {++tick, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  }

  // Must stay declared before tmp_env_, whose initialiser reads its path; members are built in the
  // order of declaration.
  TempDir tmp_;
  ScopedEnv tmp_env_;
};

TEST_F(Edit, CopyOpensPrivatelyAndSavesGoBack) {
  write_file(server_.home() / "notes.txt", "remote text");
  const auto id = connect();
  const auto local = Json::parse(ok("sftp_edit_open", open_args(id, (server_.home() / "notes.txt").string())));
  // The reply is a JSON string holding the path of the copy, so it has to be parsed before it can
  // serve as a path.
  const std::filesystem::path copy = local.get<std::string>();
  EXPECT_EQ(copy.filename(), "notes.txt");
  // Each copy has a folder of its own below korvalin-edit, hence two steps up from the file.
  EXPECT_EQ(copy.parent_path().parent_path(), tmp_.path() / "korvalin-edit");
  EXPECT_EQ(read_file(copy), "remote text");
  EXPECT_EQ(events()->opened_paths(), std::vector<std::string>{copy.string()});
  // The same struct is filled three times, for the file, its own folder and korvalin-edit. The
  // mask 0777 drops the file type bits, leaving just the permissions to compare.
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(copy.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(copy.parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Two saves between two checks give one upload of the last content.
  save(copy, "first save");
  save(copy, "second save");
  ASSERT_TRUE(wait_events(1));
  // wait_events returns at the first event; three more intervals give a second upload time to show
  // up before the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto seen = edit_events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "sftp-edit-uploaded");
  EXPECT_EQ(seen[0].payload, R"({"error":"","name":)" + quoted((server_.home() / "notes.txt").string()) + "}");
  EXPECT_EQ(read_file(server_.home() / "notes.txt"), "second save");

  // After the session is closed, a save is not uploaded and the watcher ends without an event.
  ok("sftp_disconnect", R"({"id":)" + quoted(id) + "}");
  // Lets the watcher meet the closed session before the copy changes again. The count of 1 below
  // is still the upload from before the disconnect.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  save(copy, "after disconnect");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(edit_events().size(), 1u);
  EXPECT_EQ(read_file(server_.home() / "notes.txt"), "second save");
}

TEST_F(Edit, FailedUploadIsReportedOncePerChange) {
  std::filesystem::create_directory(server_.home() / "d");
  write_file(server_.home() / "d" / "f", "x");
  const auto id = connect();
  const std::filesystem::path copy =
      Json::parse(ok("sftp_edit_open", open_args(id, (server_.home() / "d" / "f").string()))).get<std::string>();
  // With its folder gone the remote file can't be created again, so writing the save back must
  // fail.
  std::filesystem::remove_all(server_.home() / "d");
  save(copy, "lost");
  ASSERT_TRUE(wait_events(1));
  // A watcher that tried the same change again at each check would add about three errors in this
  // time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto seen = edit_events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "sftp-edit-error");
  // The error is the name of the status code, then the server's own message; OpenSSH words both
  // alike, which is why the text appears twice.
  EXPECT_EQ(seen[0].payload,
            R"({"error":"No such file: No such file","name":)" + quoted((server_.home() / "d" / "f").string()) + "}");
  // Deleting the copy ends the watcher silently.
  std::filesystem::remove(copy);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(edit_events().size(), 1u);
}

// The copy is read only as a regular file: a FIFO in its place would hold a thread until someone writes to it.
TEST_F(Edit, ACopyReplacedByAFifoIsNotRead) {
  write_file(server_.home() / "f", "x");
  const auto id = connect();
  const std::filesystem::path copy =
      Json::parse(ok("sftp_edit_open", open_args(id, (server_.home() / "f").string()))).get<std::string>();
  std::filesystem::remove(copy);
  // No save() is needed here: the replacement itself counts as a change and brings the event.
  ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
  ASSERT_TRUE(wait_events(1));
  const auto seen = edit_events();
  EXPECT_EQ(seen[0].name, "sftp-edit-error");
  EXPECT_EQ(seen[0].payload,
            R"({"error":"not a regular file","name":)" + quoted((server_.home() / "f").string()) + "}");
  EXPECT_EQ(read_file(server_.home() / "f"), "x");
}

TEST_F(Edit, MissingFoldersAboveTheCopiesAreMadePrivate) {
  write_file(server_.home() / "f", "x");
  const auto id = connect();
  // Overrides the fixture's TMPDIR for this test. Neither "a" nor "a/b" exists yet, so the command
  // has to make both as well as korvalin-edit.
  ScopedEnv deeper("TMPDIR", (tmp_.path() / "a" / "b").string());
  const std::filesystem::path copy =
      Json::parse(ok("sftp_edit_open", open_args(id, (server_.home() / "f").string()))).get<std::string>();
  EXPECT_EQ(copy.parent_path().parent_path(), tmp_.path() / "a" / "b" / "korvalin-edit");
  for (const auto& made : {tmp_.path() / "a", tmp_.path() / "a" / "b"}) {
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    // A plain mkdir under the common umask of 022 would give 0755, so 0700 shows that the mode was
    // asked for.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
}

TEST_F(Edit, RefusalsAndWhatTheyLeave) {
  write_file(server_.home() / "f", "x");
  std::filesystem::create_directory(server_.home() / "dir");
  const auto id = connect();
  const auto root = tmp_.path() / "korvalin-edit";
  // The root is missing until the first call, and directory_iterator throws on a missing folder,
  // hence the test for existence; the empty braces are the end iterator.
  auto folders = [&] {
    std::size_t n = 0;
    if (std::filesystem::exists(root)) n = std::distance(std::filesystem::directory_iterator(root), {});
    return n;
  };
  struct Case {
    std::string path;
    std::string text;
  };
  // The names "", ".." and "." are refused before the download. A missing file fails at the remote
  // open, whereas a folder without a trailing slash can be opened and fails only when it is read.
  const Case cases[] = {
      {(server_.home() / "missing").string(), "open remote failed: No such file: No such file"},
      {(server_.home() / "dir").string() + "/", "create temp failed: invalid file name \"\""},
      {(server_.home() / "dir").string() + "/..", "create temp failed: invalid file name \"..\""},
      {(server_.home() / "dir").string() + "/.", "create temp failed: invalid file name \".\""},
      {(server_.home() / "dir").string(), "download failed: Failure: Failure"},
  };
  std::size_t expected_folders = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(error("sftp_edit_open", open_args(id, c.path)), c.text) << c.path;
    EXPECT_EQ(folders(), ++expected_folders) << "every call after the session look-up leaves its copy folder";
  }
  // Here the download succeeds and the last step, the opener, fails. The error is given in the
  // reply alone, with no edit event after it.
  events()->fail_open_path("No application is registered as handling this file");
  EXPECT_EQ(error("sftp_edit_open", open_args(id, (server_.home() / "f").string())),
            "open editor: No application is registered as handling this file");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(edit_events().empty());
}

TEST_F(Edit, ForeignOrOpenCopiesFolderIsRefused) {
  write_file(server_.home() / "f", "x");
  const auto id = connect();
  std::filesystem::create_directory(tmp_.path() / "korvalin-edit");
  // Set explicitly, as the umask would take bits away from a folder made with mode 0777.
  std::filesystem::permissions(tmp_.path() / "korvalin-edit", std::filesystem::perms(0777));
  EXPECT_EQ(error("sftp_edit_open", open_args(id, "f")).rfind("temp dir: ", 0), 0u);
  // remove() throws on a folder that isn't empty, so this also shows that the refused call left
  // nothing inside.
  std::filesystem::remove(tmp_.path() / "korvalin-edit");
  std::filesystem::create_directory(tmp_.path() / "elsewhere");
  std::filesystem::create_directory_symlink(tmp_.path() / "elsewhere", tmp_.path() / "korvalin-edit");
  EXPECT_EQ(error("sftp_edit_open", open_args(id, "f")).rfind("temp dir: ", 0), 0u);
  // An empty target proves that the link was refused and not followed.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path() / "elsewhere"));
}

}  // namespace
}  // namespace korvalin::testing
