// The remote scan's rules over an in-memory SFTP stand-in.
#include <gtest/gtest.h>

#include "support/await_result.hpp"
#include "support/fake_remote_logs.hpp"
#include "usage/remote_scan.hpp"

namespace korvalin::usage {
namespace {

using testing::FakeRemoteLogs;

const Instant kNow{1748822400, 500000000};  // 2025-06-02T00:00:00.5Z
const std::uint32_t kCutoffSeconds = 1748736000;
constexpr std::uint32_t kFolder = 0x41ED, kFile = 0x81A4, kLink = 0xA1FF, kFifo = 0x11A4;

std::string log_line(std::uint64_t input, const std::string& id = "") {
  std::string s = R"({"timestamp":"2025-06-01T12:00:00Z","message":{)";
  if (!id.empty()) s += R"("id":")" + id + R"(",)";
  return s + R"("usage":{"input_tokens":)" + std::to_string(input) + "}}}\n";
}

RemoteEntry folder(std::string name) { return RemoteEntry{std::move(name), kFolder, 4096, kCutoffSeconds}; }

struct Server : FakeRemoteLogs {
  std::string logs = "/home/ana/.claude/projects";
  // A log inside project `project`, listed with its real size and a recent mtime unless given.
  RemoteEntry& log(const std::string& project, const std::string& name, const std::string& text) {
    files[logs + "/" + project + "/" + name] = text;
    auto& listing = folders[logs + "/" + project];
    listing.push_back(RemoteEntry{name, kFile, text.size(), kCutoffSeconds + 60});
    return listing.back();
  }
  UsageSummary scan(const std::string& home = "/home/ana") {
    const std::function<Instant()> now = [] { return kNow; };
    auto s = testing::await_result(scan_remote_logs(*this, home, now));
    EXPECT_EQ(open_files, 0u) << "every opened log is released";
    return s;
  }
};

TEST(RemoteScan, LogsFolderFromHome) {
  for (const auto& [home, logs] : std::vector<std::pair<std::string, std::string>>{
           {"/", "/.claude/projects"}, {"/home/ana//", "/home/ana/.claude/projects"}, {"", "/.claude/projects"}}) {
    Server s;
    s.folders[logs] = {};
    EXPECT_EQ(s.scan(home), UsageSummary{.found = true}) << home;
    EXPECT_EQ(s.listed, std::vector<std::string>{logs});
  }
  Server missing;
  EXPECT_EQ(missing.scan(), UsageSummary{});
}

TEST(RemoteScan, OnlyLogsDirectlyInsideProjectFolders) {
  Server s;
  s.folders[s.logs] = {folder("p1"), RemoteEntry{"top.jsonl", kFile, 10, kCutoffSeconds},
                       RemoteEntry{"linked", kLink, 10, kCutoffSeconds}, RemoteEntry{"bare", {}, {}, {}},
                       folder("unlistable")};
  s.files[s.logs + "/top.jsonl"] = log_line(100000);
  s.folders[s.logs + "/linked"] = {};
  s.folders[s.logs + "/bare"] = {};
  s.log("p1", "a.jsonl", log_line(1));
  s.log("p1", ".jsonl", log_line(10));
  s.log("p1", "x.JSONL", log_line(1000));
  s.log("p1", "x.jsonl.bak", log_line(1000));
  s.log("p1", "jsonl", log_line(1000));
  s.folders[s.logs + "/p1"].push_back(folder("sub"));
  s.folders[s.logs + "/p1/sub"] = {};
  const UsageSummary sum = s.scan();
  EXPECT_EQ(sum.input, 11u);
  EXPECT_TRUE(sum.found);
  EXPECT_EQ(s.listed, (std::vector<std::string>{s.logs, s.logs + "/p1", s.logs + "/unlistable"}));
}

TEST(RemoteScan, ListedModificationTime) {
  Server s;
  s.folders[s.logs] = {folder("p")};
  s.log("p", "at.jsonl", log_line(1)).mtime = kCutoffSeconds;
  s.log("p", "before.jsonl", log_line(10)).mtime = kCutoffSeconds - 1;
  s.log("p", "none.jsonl", log_line(100)).mtime.reset();
  EXPECT_EQ(s.scan().input, 1u);
}

TEST(RemoteScan, LargeLogsAreReadFromTheirLast8MiB) {
  Server s;
  s.folders[s.logs] = {folder("p")};
  // Exactly 8 MiB: read whole.
  std::string exact = log_line(1);
  exact += std::string(kRemoteTail - exact.size() - 1, ' ') + "\n";
  ASSERT_EQ(exact.size(), kRemoteTail);
  s.log("p", "exact.jsonl", exact);
  // One byte more: the stretch starts at byte 1, inside the first counted line, which must not count; the next does.
  std::string over = log_line(10) + log_line(100);
  over += std::string(kRemoteTail + 1 - over.size() - 1, ' ') + "\n";
  ASSERT_EQ(over.size(), kRemoteTail + 1);
  s.log("p", "over.jsonl", over);
  // No LF in the stretch: nothing counts, nothing fails.
  s.log("p", "nolf.jsonl", log_line(1000) + std::string(kRemoteTail, 'x'));
  // The cut falls inside a multi-byte character: counted from the line after the first LF.
  const std::string after = "\n" + log_line(10000);
  const std::string cut = "\xe2\x82\xac" + std::string(kRemoteTail + 1 - 3 - after.size(), 'y') + after;
  s.log("p", "cut.jsonl", cut);
  // No listed size: read from the start.
  s.log("p", "nosize.jsonl", log_line(100000) + std::string(kRemoteTail, ' ')).size.reset();
  const UsageSummary sum = s.scan();
  EXPECT_EQ(sum.input, 110101u);
  EXPECT_EQ(sum.messages, 4u);
}

TEST(RemoteScan, ReadsStopPastTheListedSizeAndSpecialFilesAreNotOpened) {
  Server s;
  s.folders[s.logs] = {folder("p")};
  // Listed tiny (as a link to an endless device would be), but far longer: read to 9 MiB and no further.
  s.log("p", "endless.jsonl", log_line(1)).size = 10;
  s.files[s.logs + "/p/endless.jsonl"] += std::string(12u << 20, ' ') + "\n" + log_line(1000);
  s.log("p", "link.jsonl", log_line(10)).permissions = kLink;
  s.log("p", "fifo.jsonl", log_line(100)).permissions = kFifo;
  s.log("p", "sock.jsonl", log_line(100)).permissions = 0xC1ED;
  s.log("p", "dev.jsonl", log_line(100)).permissions = 0x21B6;
  s.log("p", "noperm.jsonl", log_line(10000)).permissions.reset();
  const UsageSummary sum = s.scan();
  EXPECT_EQ(sum.input, 10011u);
  EXPECT_LE(s.served, kRemoteTail + kRemoteGrowth + 2 * 4096);
  for (const auto& p : s.opened) EXPECT_EQ(p.find("fifo"), std::string::npos) << p;
  EXPECT_EQ(s.opened.size(), 3u);
}

TEST(RemoteScan, FailuresCountLessNeverFail) {
  Server s;
  s.folders[s.logs] = {folder("p"), folder("q")};
  s.log("p", "bad-read.jsonl", log_line(1));
  s.failing_reads.insert(s.logs + "/p/bad-read.jsonl");
  s.log("p", "bad-utf8.jsonl", log_line(10) + "\xff\n");
  s.log("p", "gone.jsonl", log_line(100));
  s.files.erase(s.logs + "/p/gone.jsonl");  // listed, but cannot be opened
  s.log("p", "a.jsonl", log_line(1000, "k"));
  s.log("q", "b.jsonl", log_line(10000, "k") + log_line(100000));
  const UsageSummary sum = s.scan();
  EXPECT_EQ(sum.input, 101000u);  // the key counted once, in listing order
  EXPECT_EQ(sum.messages, 2u);
}

}  // namespace
}  // namespace korvalin::usage
