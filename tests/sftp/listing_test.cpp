// Folder listings: the rows, their order and their paths.
#include <sys/stat.h>
#include <utime.h>

#include "sftp/sftp_manager.hpp"
#include "sftp_fixture.hpp"

namespace korvalin::testing {
namespace {

using sftp::DirEntry;
using sftp::FileAttributes;

// The file type sits in the upper bits of the mode: 040000 is a folder, 0100000 a regular file.
// Size and time stay unset, as sorting doesn't need them.
DirEntry entry(std::string name, bool dir = false) {
  FileAttributes a;
  a.permissions = dir ? 040755u : 0100644u;
  return DirEntry{std::move(name), a};
}

// Keeps the order of the rows, which is what the sorting test compares.
std::vector<std::string> names(const std::vector<sftp::SftpEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

TEST(ListingOrder, FoldersFirstThenFullLowerCasingByteOrderStable) {
  struct Case {
    std::vector<DirEntry> read;
    std::vector<std::string> sorted;
  };
  // "A" and "a" are equal once lower-cased and stay in the order read, as do "É" and "é". "file10"
  // comes before "file9" because '1' is less than '9', and "zeta" before "é" because 'z' is 0x7A
  // and the first byte of "é" is 0xC3. "." and ".." are dropped. The literals are split because a
  // hex escape would take the 'c' of "clair" as one more digit.
  const Case cases[] = {
      {{entry("b"), entry("A"), entry("a"), entry("B")}, {"A", "a", "b", "B"}},
      {{entry("aa"), entry("zz", true)}, {"zz", "aa"}},
      {{entry("file9"), entry("file10")}, {"file10", "file9"}},
      {{entry("ab"), entry("a.txt"), entry("a")}, {"a", "a.txt", "ab"}},
      {{entry("\xC3\x89"
              "clair"),
        entry("\xC3\xA9"
              "clair"),
        entry("zeta")},
       {"zeta",
        "\xC3\x89"
        "clair",
        "\xC3\xA9"
        "clair"}},
      // İ lower-cases to "i" and a combining dot, which sorts after "i" alone and before "j".
      {{entry("j"), entry("\xC4\xB0"), entry("i")}, {"i", "\xC4\xB0", "j"}},
      {{entry("."), entry(".."), entry(".hidden"),
        entry("\xFF"
              "raw")},
       {".hidden",
        "\xFF"
        "raw"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(sftp::listing_rows("/", c.read)), c.sorted);
}

TEST(ListingOrder, RowFieldsFromTheAttributes) {
  FileAttributes link;
  // The type bits 0120000 mark a symbolic link, which is not shown as a folder whatever it points
  // to.
  link.permissions = 0120777u;
  FileAttributes sized;
  sized.permissions = 0100600u;
  sized.size = 12345;
  // 4294967280 doesn't fit a signed 32-bit number; the row must give it back unchanged, not
  // negative.
  sized.mtime = 0xFFFFFFF0u;
  // "bare" has no attributes at all, so its row falls back to zeros and isDir false. The names are
  // already in sorted order, which the indices below rely on.
  const auto rows = sftp::listing_rows("d", {DirEntry{"bare", {}}, DirEntry{"link", link}, DirEntry{"sized", sized}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "bare");
  EXPECT_FALSE(rows[0].isDir);
  EXPECT_EQ(rows[0].size, 0u);
  EXPECT_EQ(rows[0].mtime, 0u);
  EXPECT_FALSE(rows[1].isDir);
  EXPECT_EQ(rows[2].size, 12345u);
  EXPECT_EQ(rows[2].mtime, 0xFFFFFFF0u);
}

// One slash is added unless the folder already ends with one. Nothing is collapsed, so "//" gives
// "//etc", and an empty folder gives "/etc".
TEST(ListingOrder, PathJoining) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/etc"}, {"/srv", "/srv/etc"}, {"/srv/", "/srv/etc"}, {"logs", "logs/etc"}, {"", "/etc"}, {"//", "//etc"},
  };
  for (const auto& [folder, path] : cases) EXPECT_EQ(sftp::join_listing_path(folder, "etc"), path) << folder;
}

using Listing = SftpTest;

TEST_F(Listing, RealFolderWithOddNames) {
  const auto dir = server_.home() / "d";
  std::filesystem::create_directories(dir / "Sub");
  std::filesystem::create_directories(dir / "empty");
  const std::string odd[] = {"with blanks.txt",
                             "\xC3\xA9t\xC3\xA9",
                             "\xE6\x97\xA5\xE6\x9C\xAC",
                             ".dot",
                             "new\nline",
                             std::string("bad\xFF") + "byte"};
  for (const auto& n : odd) write_file(dir / n, "x");
  write_file(dir / "five", "12345");
  // The access time comes first, then the modification time; giving them different values shows
  // that mtime is the one reported.
  struct utimbuf times {
    1000, 1700000000
  };
  ::utime((dir / "five").c_str(), &times);
  std::filesystem::create_directory_symlink(dir / "Sub", dir / "link-to-sub");
  const auto id = connect();
  const auto reply = ok("sftp_list", R"({"id":)" + quoted(id) + R"(,"path":)" + quoted(dir.string()) + "}");
  const auto rows = Json::parse(reply);  // valid JSON despite the invalid byte
  // Two folders, six odd names, "five" and the link make ten.
  ASSERT_EQ(rows.size(), 10u) << reply;
  // "empty" precedes "Sub" because names are compared in lower case; by plain bytes the capital S
  // would come first.
  EXPECT_EQ(rows[0]["name"], "empty");
  EXPECT_EQ(rows[1]["name"], "Sub");
  EXPECT_EQ(rows[1]["isDir"], true);
  EXPECT_EQ(rows[1]["path"], dir.string() + "/Sub");
  std::vector<std::string> files;
  for (std::size_t i = 2; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["isDir"], false) << rows[i];
    files.push_back(rows[i]["name"]);
  }
  // The byte 0xFF can't stand in JSON and arrives as U+FFFD, the bytes EF BF BD. "link-to-sub" is
  // among the files although its target is a folder.
  EXPECT_EQ(files, (std::vector<std::string>{".dot", std::string("bad\xEF\xBF\xBD") + "byte", "five", "link-to-sub",
                                             "new\nline", "with blanks.txt", "\xC3\xA9t\xC3\xA9",
                                             "\xE6\x97\xA5\xE6\x9C\xAC"}));
  const auto five = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["name"] == "five"; });
  EXPECT_EQ((*five)["size"], 5);
  EXPECT_EQ((*five)["mtime"], 1700000000);
  // Searches the raw text, since looking up keys in parsed JSON says nothing of their order.
  // Position 1 is right after the opening bracket.
  EXPECT_EQ(reply.find(R"({"name":"empty","path":)"), 1u) << "keys in the order name, path, isDir, size, mtime";
  EXPECT_NE(reply.find(R"(,"isDir":true,"size":)"), std::string::npos);

  EXPECT_EQ(ok("sftp_list", R"({"id":)" + quoted(id) + R"(,"path":)" + quoted((dir / "empty").string()) + "}"), "[]");
}

// OpenSSH gives the same status for opening a file as a folder and for a missing path, so both
// cases share one text.
TEST_F(Listing, RefusedFoldersGiveTheServersText) {
  write_file(server_.home() / "file", "x");
  const auto id = connect();
  for (const std::string path : {"missing", "file"}) {
    const auto text = error("sftp_list", R"({"id":)" + quoted(id) + R"(,"path":)" + quoted(path) + "}");
    EXPECT_EQ(text, "read_dir failed: No such file: No such file") << path;
  }
}

TEST_F(Listing, ParallelListingsOnOneSession) {
  // Enough names that a listing takes several READDIR answers, so that those of the four listings
  // can mix on the one session.
  for (int i = 0; i < 300; ++i) write_file(server_.home() / ("f" + std::to_string(i)), "");
  const auto id = connect();
  const std::string args = R"({"id":)" + quoted(id) + R"(,"path":"."})";
  std::vector<std::thread> threads;
  // The threads only count; the check is made after all have joined. A listing with missing or
  // foreign names has another size than 300 and leaves the count below 4.
  std::atomic<int> complete{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      auto r = dispatch(app_, "sftp_list", args, std::chrono::seconds(60));
      if (r.reply.ok && Json::parse(r.reply.json).size() == 300) ++complete;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(complete, 4);
}

}  // namespace
}  // namespace korvalin::testing
