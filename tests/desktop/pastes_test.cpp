// Pasted and dropped images: file names, the local pastes folder, the order of failures, clearing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "desktop/pastes.hpp"
#include "desktop_env.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace korvalin::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::sys_days;

// The JSON string reply as text.
std::string text_reply(const CallResult& r) {
  EXPECT_TRUE(r.reply.ok) << r.reply.error;
  // The check above doesn't stop the test, so a failed call yields an empty string here instead of
  // parsing a reply that isn't there.
  return r.reply.ok ? Json::parse(r.reply.json).get<std::string>() : std::string();
}

// The file name must carry a timestamp taken during the call.
void expect_stamped(const std::string& name, const std::string& before, const std::string& after,
                    const std::string& prefix, const std::string& suffix) {
  // Must stop here on a mismatch, because the length below is a subtraction that would wrap for a
  // name shorter than prefix and suffix. For paste-20250314-093015.042.png it is 29 - 6 - 4 = 19.
  ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(suffix)) << name;
  const std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{8}-\d{6}\.\d{3})"))) << stamp;
  // The stamp has a fixed width with the largest unit first, so comparing the text compares the
  // times.
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
}

TEST(PasteTimestamp, LocalTimeWithTruncatedMilliseconds) {
  using namespace std::chrono;
  struct Case {
    // A POSIX zone rule, which needs no zone database. Its sign is reversed: CET-1 is one hour
    // ahead of UTC, and M3.5.0 to M10.5.0 is summer time from the last Sunday in March to the last
    // in October.
    const char* tz;
    system_clock::time_point at;
    const char* want;
  };
  // 42,999 microseconds must give .042; rounding would give .043. The date is before the change to
  // summer time, so the CET case adds one hour.
  const auto march = sys_days{year{2025} / 3 / 14} + hours{9} + minutes{30} + seconds{15} + microseconds{42999};
  // Two hours ahead in summer, which carries the time past midnight into 2 July.
  const auto july = sys_days{year{2025} / 7 / 1} + hours{23} + minutes{59} + seconds{59} + milliseconds{999};
  // This is 998.5 ms before the epoch. Rounding down gives -999 ms and so .001; cutting toward
  // zero would give -998 ms and .002.
  const auto before_epoch = sys_days{year{1969} / 12 / 31} + hours{23} + minutes{59} + seconds{59} + microseconds{1500};
  for (const Case& c :
       {Case{"UTC0", march, "20250314-093015.042"}, Case{"CET-1CEST,M3.5.0,M10.5.0/3", march, "20250314-103015.042"},
        Case{"CET-1CEST,M3.5.0,M10.5.0/3", july, "20250702-015959.999"},
        Case{"UTC0", before_epoch, "19691231-235959.001"}}) {
    ScopedEnv tz("TZ", c.tz);
    const auto stamp = desktop::paste_timestamp(c.at);
    EXPECT_EQ(stamp, c.want) << c.tz;
    // Eight digits, a dash, six digits, a dot and three digits.
    EXPECT_EQ(stamp.size(), 19u);
  }
}

// The cases fit one rule: one to five ASCII letters or digits are kept with their case, and
// anything else becomes png. So a1b2c passes with five characters, jpeg2k fails with six, and a
// space, dot, plus sign or non-ASCII letter fails at any length.
TEST(PasteNames, ExtensionRule) {
  for (const auto& [ext, want] : std::vector<std::pair<std::string, std::string>>{{"png", "png"},
                                                                                  {"jpeg", "jpeg"},
                                                                                  {"PNG", "PNG"},
                                                                                  {"JPG", "JPG"},
                                                                                  {"webp", "webp"},
                                                                                  {"avif", "avif"},
                                                                                  {"tiff", "tiff"},
                                                                                  {"a1b2c", "a1b2c"},
                                                                                  {"svg+xml", "png"},
                                                                                  {"x-icon", "png"},
                                                                                  {"", "png"},
                                                                                  {"jpeg2k", "png"},
                                                                                  {"jpg ", "png"},
                                                                                  {".png", "png"},
                                                                                  {"j\xc3\xa9", "png"}}) {
    EXPECT_EQ(desktop::paste_extension(ext), want) << ext;
  }
}

// Both slash and backslash separate, whatever the platform, since a path may come from either kind
// of system. Trailing separators and "." parts are skipped, so /x/./ gives x. When the last part
// is ".." or no part is left, the fallback name is used.
TEST(PasteNames, FileNameOfAPath) {
  for (const auto& [path, want] : std::vector<std::pair<std::string, std::string>>{{"C:\\shots\\a b.png", "a b.png"},
                                                                                   {"/home/u/shot.png", "shot.png"},
                                                                                   {"shot.png", "shot.png"},
                                                                                   {"/home/u/pics/", "pics"},
                                                                                   {"a/b\\\\", "b"},
                                                                                   {"dir/a\\b.png", "b.png"},
                                                                                   {"/x/./", "x"},
                                                                                   {"", "image.png"},
                                                                                   {"/", "image.png"},
                                                                                   {"/x/..", "image.png"},
                                                                                   {"..", "image.png"},
                                                                                   {"./", "image.png"}}) {
    EXPECT_EQ(desktop::image_file_name(path), want) << path;
  }
}

using UploadImageBytes = DesktopEnv;

TEST_F(UploadImageBytes, SavesIntoTheLocalPastesFolder) {
  struct Case {
    const char* b64;
    const char* ext;
    const char* suffix;
    // Built from a literal, which ends at its first zero byte, so the cases use bytes without one.
    std::string bytes;
  };
  // Distinct paths, not calls, because the folder is compared with this count at the end.
  std::set<fs::path> stored;
  for (const Case& c : {Case{"iVBORw==", "png", ".png", "\x89PNG"}, Case{"/9j/", "JPG", ".JPG", "\xff\xd8\xff"},
                        Case{"", "svg+xml", ".png", ""}}) {
    // Taken on both sides of the call, so the stamp in the name can be checked without a fake
    // clock.
    const std::string before = desktop::paste_timestamp();
    const auto r =
        dispatch(app_, "upload_image_bytes", OutJson{{"serverId", nullptr}, {"b64", c.b64}, {"ext", c.ext}}.dump());
    const std::string after = desktop::paste_timestamp();
    const fs::path path = text_reply(r);
    EXPECT_EQ(path.parent_path(), pastes());
    expect_stamped(path.filename().string(), before, after, "paste-", c.suffix);
    // Checked inside the loop, before a later paste with the same name could replace the content.
    EXPECT_EQ(read_file(path), c.bytes);
    stored.insert(path);
  }
  // Two pastes in one millisecond with one extension share a name, as the timestamp has no counter.
  EXPECT_EQ(std::distance(fs::directory_iterator(pastes()), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(stored.size()));
}

TEST_F(UploadImageBytes, BadBase64IsReportedBeforeTheServerIsLookedUp) {
  // Three different faults: padding left out; a line break (byte 10) after the four characters
  // QUJD; and an R whose low bits are not zero. With two padding signs just the top two of the
  // second symbol's six bits carry data. Q is 010000 and passes, R is 010001 and would lose its
  // last bit.
  for (const auto& [b64, want] :
       std::vector<std::pair<std::string, std::string>>{{"QQ", "bad base64: Invalid padding"},
                                                        {"QUJD\nQQ==", "bad base64: Invalid symbol 10, offset 4."},
                                                        {"QR==", "bad base64: Invalid last symbol 82, offset 1."}}) {
    // The server id is unknown as well, so the base64 message proves which check runs first.
    const auto r =
        dispatch(app_, "upload_image_bytes", OutJson{{"serverId", "nope"}, {"b64", b64}, {"ext", "png"}}.dump());
    EXPECT_EQ(r.reply.error, want);
  }
  // A valid text goes on to the lookup; the empty id is an id like any other.
  for (const char* id : {"nope", ""}) {
    const auto r =
        dispatch(app_, "upload_image_bytes", OutJson{{"serverId", id}, {"b64", "QQ=="}, {"ext", "png"}}.dump());
    EXPECT_EQ(r.reply.error, "server not found") << id;
  }
  // Neither kind of failure may leave a pastes folder behind.
  EXPECT_FALSE(fs::exists(home() / ".korvalin"));
}

TEST_F(UploadImageBytes, PastesAreTheOwnersAlone) {
  const auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type, so the result
    // compares with plain octal modes.
    return st.st_mode & 07777;
  };
  const auto paste = [&] {
    // A umask that leaves everything open, so only the modes asked for can keep other users out.
    const mode_t before = ::umask(0);
    // The umask belongs to the whole process, so it has to stay at 0 until the command has
    // replied, whichever thread does the work.
    const auto r = dispatch(app_, "upload_image_bytes", R"({"b64":"QQ==","ext":"png"})");
    ::umask(before);
    return fs::path(text_reply(r));
  };
  const fs::path first = paste();
  // With the umask at 0, a plain mkdir asking for 0777 and a file opened with 0666 would show up
  // here as exactly those modes.
  EXPECT_EQ(mode(home() / ".korvalin"), 0700u);
  EXPECT_EQ(mode(pastes()), 0700u);
  EXPECT_EQ(mode(first), 0600u);

  // Folders that exist keep the mode they have.
  fs::permissions(home() / ".korvalin", static_cast<fs::perms>(0755));
  // Different from the mode of the parent, so a reset of either folder is noticed.
  fs::permissions(pastes(), static_cast<fs::perms>(0750));
  const fs::path second = paste();
  EXPECT_EQ(mode(home() / ".korvalin"), 0755u);
  EXPECT_EQ(mode(pastes()), 0750u);
  EXPECT_EQ(mode(second), 0600u);
}

TEST_F(UploadImageBytes, FolderThatCannotBeCreated) {
  // A regular file in the middle of the path makes creating .korvalin/pastes fail with ENOTDIR,
  // which is error 20 on Linux.
  write_file(home() / ".korvalin", "a file where the folder goes");
  const auto r = dispatch(app_, "upload_image_bytes", R"({"b64":"QQ==","ext":"png"})");
  EXPECT_EQ(r.reply.error, "create dir: Not a directory (os error 20)");
}

using UploadLocalImage = DesktopEnv;

TEST_F(UploadLocalImage, WithoutServerAnswersThePathAndReadsNothing) {
  // The path comes back unchanged even if it names no file here or has Windows separators, so
  // nothing may normalize or check it.
  for (const char* path : {"/no/such/file.png", "C:\\shots\\a b.png", ""}) {
    const auto r = dispatch(app_, "upload_local_image", OutJson{{"path", path}}.dump());
    EXPECT_EQ(text_reply(r), path);
  }
  EXPECT_FALSE(fs::exists(home() / ".korvalin"));
}

TEST_F(UploadLocalImage, ReadsARegularFileBeforeTheServerIsLookedUp) {
  const auto fifo = home() / "pipe.png";
  // Nobody writes to this FIFO, so a plain open for reading would block. The file type has to be
  // found out some other way first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto image = home() / "shot.png";
  write_file(image, "image bytes");
  // The server id is unknown in each case, yet just the readable image gets as far as the lookup.
  // /dev/zero stands for a source whose content has no end.
  for (const auto& [path, want] : std::vector<std::pair<std::string, std::string>>{
           {(home() / "missing.png").string(), "read file: No such file or directory (os error 2)"},
           {fifo.string(), "read file: not a regular file"},  // must not hang on the FIFO
           {home().string(), "read file: not a regular file"},
           {"/dev/zero", "read file: not a regular file"},
           {image.string(), "server not found"}}) {
    const auto r = dispatch(app_, "upload_local_image", OutJson{{"serverId", "nope"}, {"path", path}}.dump(),
                            std::chrono::seconds(5));
    EXPECT_EQ(r.reply.error, want) << path;
  }
}

using UploadClipboardImage = DesktopEnv;

TEST_F(UploadClipboardImage, NoImageAnswersNullBeforeAnythingElse) {
  // The unknown server goes unreported: with no image on the clipboard there is nothing to send,
  // so the lookup isn't reached.
  for (const char* args : {"{}", R"({"serverId":"nope"})", R"({"serverId":""})"}) {
    const auto r = dispatch(app_, "upload_clipboard_image", args);
    ASSERT_TRUE(r.reply.ok) << r.reply.error;
    EXPECT_EQ(r.reply.json, "null");
  }
  // One read for each of the three calls, which shows that the null came from looking at the
  // clipboard.
  EXPECT_EQ(recording_handle(app_)->clipboard_reads(), 3);
  EXPECT_FALSE(fs::exists(home() / ".korvalin"));
}

using ClearPasteImages = DesktopEnv;

TEST_F(ClearPasteImages, MissingFolderCountsNothingAndStaysMissing) {
  const auto r = dispatch(app_, "clear_paste_images", "{}");
  EXPECT_EQ(r.reply.json, "0");
  EXPECT_FALSE(fs::exists(home() / ".korvalin"));
}

TEST_F(ClearPasteImages, RemovesRegularFilesAndLinksToThemOnly) {
  fs::create_directories(pastes() / "sub");
  // The third name lacks the paste- prefix: clearing goes by file type, not by name.
  for (const char* name : {"paste-1.png", "paste-2.jpeg", "20250314-093015.042-a b.png"})
    write_file(pastes() / name, "x");
  write_file(pastes() / "sub" / "inner.png", "x");
  write_file(home() / "target.png", "kept");
  // Of the three links this one alone leads to a regular file, so it is removed and counted. Links
  // to a folder or to nothing stay.
  fs::create_symlink(home() / "target.png", pastes() / "link-to-file.png");
  fs::create_symlink(home(), pastes() / "link-to-folder");
  fs::create_symlink(home() / "gone.png", pastes() / "broken-link.png");
  ASSERT_EQ(::mkfifo((pastes() / "fifo").c_str(), 0600), 0);

  const auto r = dispatch(app_, "clear_paste_images", R"({"serverId":null})");
  // Three images and the link to a file.
  EXPECT_EQ(r.reply.json, "4");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(pastes())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"sub", "link-to-folder", "broken-link.png", "fifo"}));
  // Clearing doesn't go down into subfolders.
  EXPECT_TRUE(fs::exists(pastes() / "sub" / "inner.png"));
  // The link itself was deleted, not the file it points to.
  EXPECT_EQ(read_file(home() / "target.png"), "kept");

  // What stayed behind doesn't count on a second run either.
  EXPECT_EQ(dispatch(app_, "clear_paste_images", "{}").reply.json, "0");
}

TEST_F(ClearPasteImages, AServerIdTakesTheRemoteSide) {
  // Null or no id means the local folder; any string goes to the server lookup instead.
  for (const char* id : {"nope", ""})
    EXPECT_EQ(dispatch(app_, "clear_paste_images", OutJson{{"serverId", id}}.dump()).reply.error, "server not found");
}

}  // namespace
}  // namespace korvalin::testing
