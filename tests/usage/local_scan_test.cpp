// The local scan over fixture trees made here, with an injected "now" and mtimes set to the nanosecond.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <new>
#include <regex>
#include <system_error>
#include <thread>

#include "support/await_result.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"
#include "usage/commands.hpp"
#include "usage/local_scan.hpp"
#include "usage_logs.hpp"

namespace korvalin::usage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// now = 2025-06-02T00:00:00Z, so the cutoff is 2025-06-01T00:00:00Z.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1748822400));
const Instant kCutoff{1748736000, 0};
const Clock kClock = [] { return kNow; };

void set_mtime(const fs::path& p, Instant t) {
  const timespec times[2] = {{static_cast<time_t>(t.seconds), static_cast<long>(t.nanos)},
                             {static_cast<time_t>(t.seconds), static_cast<long>(t.nanos)}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A log whose mtime is inside the window.
void write_log(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  write_file(p, text);
  set_mtime(p, Instant{kCutoff.seconds + 3600, 0});
}

struct Home {
  TempDir dir;
  fs::path logs = dir.path() / ".claude" / "projects";
  Home() { fs::create_directories(logs); }
  UsageSummary scan() const {
    auto r = scan_local_usage(dir.path(), kClock);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : UsageSummary{};
  }
};

TEST(LocalScan, HomeAndLogsFolder) {
  auto none = scan_local_usage(std::nullopt, kClock);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no home dir");

  TempDir bare;
  auto missing = scan_local_usage(bare.path(), kClock);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value(), UsageSummary{});

  Home empty;
  EXPECT_EQ(empty.scan(), UsageSummary{.found = true});

  TempDir file_home;
  fs::create_directories(file_home.path() / ".claude");
  write_file(file_home.path() / ".claude" / "projects", log_line(1));
  auto as_file = scan_local_usage(file_home.path(), kClock);
  ASSERT_TRUE(as_file.ok());
  EXPECT_EQ(as_file.value(), UsageSummary{.found = true});

  EXPECT_THROW((void)scan_local_usage(empty.dir.path(),
                                      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-1)); }),
               std::runtime_error);
}

TEST(LocalScan, WhichFilesAreLogs) {
  Home h;
  write_log(h.logs / "one.jsonl", log_line(1));
  write_log(h.logs / "a" / "b" / "c" / "d" / "five.jsonl", log_line(10));
  write_log(h.logs / "p" / "x..jsonl", log_line(100));
  write_log(h.logs / "p" / "X.JSONL", log_line(1000));
  write_log(h.logs / "p" / ".jsonl", log_line(1000));
  write_log(h.logs / "p" / "x.jsonl.bak", log_line(1000));
  write_log(h.logs / "p" / "jsonl", log_line(1000));
  write_log(h.logs / "a.jsonl" / "inside.jsonl", log_line(10000));  // a folder: walked, never collected
  fs::create_symlink(h.logs / "gone", h.logs / "p" / "broken.jsonl");

  std::vector<std::string> files = collect_jsonl_files(h.logs.string());
  std::sort(files.begin(), files.end());
  const std::string root = h.logs.string();
  EXPECT_EQ(files, (std::vector<std::string>{root + "/a.jsonl/inside.jsonl", root + "/a/b/c/d/five.jsonl",
                                             root + "/one.jsonl", root + "/p/broken.jsonl", root + "/p/x..jsonl"}));
  const UsageSummary s = h.scan();
  EXPECT_EQ(s.input, 10111u);
  EXPECT_EQ(s.messages, 4u);
  EXPECT_TRUE(s.found);
}

TEST(LocalScan, ModificationTimeAgainstTheCutoffToTheNanosecond) {
  Home h;
  write_log(h.logs / "at.jsonl", log_line(1));
  set_mtime(h.logs / "at.jsonl", kCutoff);
  write_log(h.logs / "before.jsonl", log_line(10));
  set_mtime(h.logs / "before.jsonl", Instant{kCutoff.seconds - 1, 999999999});
  EXPECT_EQ(h.scan().input, 1u);
}

TEST(LocalScan, AnInvalidByteDropsOnlyItsFile) {
  Home h;
  write_log(h.logs / "good.jsonl", log_line(1));
  write_log(h.logs / "bad.jsonl", log_line(10) + "\xff\n" + log_line(10));
  write_log(h.logs / "cut.jsonl", log_line(100) + "\xe2\x82");  // a character cut at the end
  write_log(h.logs / "surrogate.jsonl", log_line(1000) + "\xed\xa0\x80\n");
  const UsageSummary s = h.scan();
  EXPECT_EQ(s.input, 1u);
  EXPECT_EQ(s.messages, 1u);
}

TEST(LocalScan, ALogReadInPiecesCountsAsAWholeAndOnlyWhenWhollyValid) {
  TempDir dir;
  // Lines of every length around the piece size, a line longer than a piece, CRLF and keyed lines.
  std::string text;
  for (int i = 0; text.size() < (3u << 20); ++i) {
    text += R"({"timestamp":"2025-06-01T12:00:00Z","requestId":"r)" + std::to_string(i % 300) + R"(","pad":")" +
            std::string(static_cast<std::size_t>(i * 37 % 3000), 'x') + R"(","usage":{"input_tokens":)" +
            std::to_string(i + 1) + "}}" + (i % 3 ? "\n" : "\r\n");
    if (i == 700)
      text += R"({"timestamp":"2025-06-01T12:00:00Z","usage":{"input_tokens":7},"big":")" + std::string(2u << 20, 'y') +
              "\"}\n";
  }
  text += log_line(5);  // the last line without its LF
  text.pop_back();
  write_file(dir / "big.jsonl", text);
  DedupeSet whole_seen, piece_seen;
  UsageSummary whole, pieces;
  add_usage_from_jsonl(text, kCutoff, whole_seen, whole);
  ASSERT_TRUE(add_usage_from_file((dir / "big.jsonl").string(), kCutoff, piece_seen, pieces));
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(piece_seen, whole_seen);
  EXPECT_GT(whole.messages, 250u);
  EXPECT_LT(whole.messages, 500u);  // repeated request ids counted once

  // A bad byte far past the first piece: nothing of the file counts, and none of its keys stays claimed.
  write_file(dir / "late-bad.jsonl", text + "\n\xc0\x80");
  DedupeSet seen;
  UsageSummary s;
  EXPECT_FALSE(add_usage_from_file((dir / "late-bad.jsonl").string(), kCutoff, seen, s));
  EXPECT_EQ(s, UsageSummary{});
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(add_usage_from_file((dir / "big.jsonl").string(), kCutoff, seen, s));
  EXPECT_EQ(s, whole);
}

// The scan checks and parses pieces on several threads; its totals must be exactly those of reading each log in
// walk order, one after another (the cost is a double sum, so the order of additions shows).
TEST(LocalScan, TheParallelScanEqualsReadingLogsInOrder) {
  Home h;
  for (int f = 0; f < 6; ++f) {
    std::string text;
    for (int i = 0; text.size() < (f % 2 ? 2500000u : 300000u); ++i) {
      text += R"({"timestamp":"2025-06-01T12:00:00Z","requestId":"r)" + std::to_string((i * 7 + f) % 900) +
              R"(","message":{"model":")" + (i % 3 ? "claude-3-5-haiku" : "claude-opus-4-1") + R"(","usage":{)" +
              R"("input_tokens":)" + std::to_string(i * 13 % 1000 + 1) + R"(,"cache_read_input_tokens":)" +
              std::to_string(i * 7919 % 100000) + R"(}},"pad":")" +
              std::string(static_cast<std::size_t>(i % 500), 'p') + "\"}\n";
    }
    if (f == 3) text += "\xff";  // an invalid last byte: this log counts nothing
    write_log(h.logs / ("d" + std::to_string(f % 3)) / ("s" + std::to_string(f) + ".jsonl"), text);
  }
  // A log long enough that the scan recycles its buffers, with a line longer than a piece near its start (the
  // buffer grown for it comes back to the pool). Mostly lines without usage, which cost little to pass over.
  std::string block;
  for (int i = 0; block.size() < 300000; ++i) {
    if (i % 16 != 0) {
      block += R"({"pad":")" + std::string(static_cast<std::size_t>(i * 31 % 1900), 'q') + "\"}\n";
      continue;
    }
    block += R"({"timestamp":"2025-06-01T12:00:00Z",)" +
             std::string(i % 64 ? "" : R"("requestId":"q)" + std::to_string(i) + "\",") +
             R"("usage":{"output_tokens":)" + std::to_string(i % 97 + 1) + "}}\n";
  }
  std::string long_log;
  while (long_log.size() < (32u << 20)) {
    long_log += block;
    if (long_log.size() > (1u << 20) && long_log.size() < (2u << 20))
      long_log += R"({"timestamp":"2025-06-01T12:00:00Z","usage":{"input_tokens":3},"pad":")" +
                  std::string(3u << 20, 'z') + "\"}\n";
  }
  write_log(h.logs / "d1" / "long.jsonl", long_log);
  DedupeSet seen;
  UsageSummary expected{.found = true};
  for (const std::string& path : collect_jsonl_files(h.logs.string()))
    add_usage_from_file(path, kCutoff, seen, expected);
  EXPECT_GT(expected.messages, 800u);
  EXPECT_EQ(h.scan(), expected);
}

TEST(LocalScan, OneKeyAcrossFilesCountsOnceInWalkOrder) {
  Home h;
  write_log(h.logs / "p" / "a.jsonl", log_line(1, "m1"));
  write_log(h.logs / "q" / "b.jsonl", log_line(2, "m1"));
  const auto files = collect_jsonl_files(h.logs.string());
  ASSERT_EQ(files.size(), 2u);
  const UsageSummary s = h.scan();
  EXPECT_EQ(s.messages, 1u);
  EXPECT_EQ(s.input, files[0].find("a.jsonl") != std::string::npos ? 1u : 2u);
}

TEST(LocalScan, LinksToFoldersAreFollowedOncePerPathAndCyclesEnd) {
  Home h;
  write_log(h.logs / "real" / "s.jsonl", log_line(1, "keyed") + log_line(10));
  fs::create_directory_symlink(h.logs / "real", h.logs / "alias");
  fs::create_directory_symlink(h.logs, h.logs / "real" / "up");  // back to an ancestor
  fs::create_directory_symlink("..", h.logs / "real" / "parent");
  const auto files = collect_jsonl_files(h.logs.string());
  EXPECT_EQ(files.size(), 2u);
  const UsageSummary s = h.scan();
  EXPECT_EQ(s.input, 21u);  // the keyed line once, the unkeyed one per path
  EXPECT_EQ(s.messages, 3u);
}

TEST(LocalScan, OnlyRegularFilesAreRead) {
  Home h;
  write_log(h.logs / "good.jsonl", log_line(1));
  ASSERT_EQ(mkfifo((h.logs / "f.jsonl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", h.logs / "z.jsonl");
  set_mtime(h.logs / "f.jsonl", Instant{kCutoff.seconds + 60, 0});
  auto done = std::async(std::launch::async, [&] { return h.scan(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the scan hangs on a FIFO";
  EXPECT_EQ(done.get().input, 1u);
  DedupeSet seen;
  UsageSummary s;
  EXPECT_FALSE(add_usage_from_file((h.logs / "z.jsonl").string(), kCutoff, seen, s));
  EXPECT_FALSE(add_usage_from_file((h.logs / "f.jsonl").string(), kCutoff, seen, s));
}

TEST(LocalScan, ConcurrentScansGiveTheSameCompleteResult) {
  Home h;
  for (int i = 0; i < 20; ++i)
    write_log(h.logs / ("p" + std::to_string(i % 4)) / ("s" + std::to_string(i) + ".jsonl"),
              log_line(static_cast<std::uint64_t>(i) + 1, "m" + std::to_string(i % 7)) + log_line(1000));
  const UsageSummary expected = h.scan();
  EXPECT_EQ(expected.messages, 27u);
  std::vector<std::future<UsageSummary>> runs;
  for (int i = 0; i < 4; ++i) runs.push_back(std::async(std::launch::async, [&] { return h.scan(); }));
  for (auto& r : runs) EXPECT_EQ(r.get(), expected);
}

TEST(UsageToday, RepliesTheSummaryText) {
  TempDir home;
  const std::string home_s = home.path().string();
  testing::ScopedEnv env("HOME", home_s);
  auto app = testing::make_app_core();
  auto r = testing::dispatch(app, "usage_today", "{}");
  ASSERT_TRUE(r.reply.ok) << r.reply.error;
  EXPECT_EQ(r.reply.json,
            R"({"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"costUsd":0.0,"messages":0,"found":false})");

  // Lines stamped against the real clock: one inside the window, one outside it.
  const auto now = std::chrono::system_clock::now();
  const auto stamp = [](std::chrono::system_clock::time_point t) { return utc_stamp(t, "%Y-%m-%dT%H:%M:%SZ"); };
  const fs::path logs = home.path() / ".claude" / "projects" / "p";
  fs::create_directories(logs);
  write_file(logs / "s.jsonl",
             R"({"timestamp":")" + stamp(now - std::chrono::hours(1)) +
                 R"(","message":{"model":"claude-3-5-haiku","usage":{"input_tokens":10,"output_tokens":0}}})"
                 "\n" +
                 R"({"timestamp":")" + stamp(now - std::chrono::hours(25)) +
                 R"(","message":{"usage":{"input_tokens":5}}})"
                 "\n");
  r = testing::dispatch(app, "usage_today", R"({"ignored":1})");
  ASSERT_TRUE(r.reply.ok) << r.reply.error;
  EXPECT_EQ(r.reply.json,
            R"({"input":10,"output":0,"cacheRead":0,"cacheWrite":0,"costUsd":8.000000000000001e-6,"messages":1,)"
            R"("found":true})");
}

// A worker that cannot start (EAGAIN under a process limit, which root is spared, so the start is injected) or
// whose reading throws ends the call with the runtime's text for a job that panicked, never the program.
TEST(UsageToday, AWorkerThatCannotStartOrThrowsFailsTheCall) {
  Home h;
  // Written now, so the logs are read (their lines are older than a day and count nothing).
  for (int i = 0; i < 3; ++i) write_file(h.logs / ("s" + std::to_string(i) + ".jsonl"), log_line(1));
  testing::ScopedEnv env("HOME", h.dir.path().string());
  struct Case {
    int failing_start;  // 1-based; 0: every start succeeds
    bool reading_throws;
    const char* message;
  };
  for (const Case& c : {Case{1, false, "Resource temporarily unavailable"},
                        Case{3, false, "Resource temporarily unavailable"}, Case{0, true, "std::bad_alloc"}}) {
    ScanWorkers workers;
    workers.count = 4;
    std::atomic<int> starts{0}, started{0};
    workers.start = [&](std::function<void()> body) {
      if (++starts == c.failing_start)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      return std::thread(std::move(body));
    };
    if (c.reading_throws)
      workers.read_piece = [](std::string_view, Instant, std::vector<UsageLine>&) -> bool { throw std::bad_alloc(); };
    const Outcome r = testing::await_result(usage_today(nullptr, workers));
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_TRUE(
        std::regex_match(r.error(), std::regex(std::string(R"(task \d+ panicked with message ")") + c.message + "\"")))
        << r.error();
    EXPECT_EQ(started.load(), c.failing_start == 0 ? 4 : c.failing_start - 1);
  }
  // The next scan starts afresh.
  const Outcome fresh = testing::await_result(usage_today(nullptr));
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(to_json_text(*fresh),
            R"({"input":0,"output":0,"cacheRead":0,"cacheWrite":0,"costUsd":0.0,"messages":0,"found":true})");
}

}  // namespace
}  // namespace korvalin::usage
