#pragma once
// The scan of this machine's agent logs: every file with the extension "jsonl" at any depth below
// <home>/.claude/projects, read whole when it was written to within the last day.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "usage/instant.hpp"
#include "usage/summary.hpp"
#include "usage/usage_parser.hpp"
#include "util/result.hpp"

namespace korvalin::usage {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Appends the logs below `folder` in walk order: entries in listing order, depth first; links are followed, except
// to a folder already on the current walk path (so the walk ends, while a folder reached by two paths is walked
// once per path). An entry that is no folder (or whose metadata cannot be read) is taken when the text after the
// last "." of its name, that "." not being the first character, is exactly "jsonl". Never fails: what cannot be
// listed is left out.
std::vector<std::string> collect_jsonl_files(const std::string& folder);

// Adds one log to the scan. Only regular files are opened; the file is read in pieces to its end and counts only
// when every byte of it is valid UTF-8. False when it was not read or did not count.
bool add_usage_from_file(const std::string& path, Instant cutoff, DedupeSet& seen, UsageSummary& summary);

// Checks one piece of a log (whole lines, or the log's remainder) and reads its usage lines into `lines`; false when
// the text is not valid UTF-8.
bool read_log_piece(std::string_view text, Instant cutoff, std::vector<UsageLine>& lines);

// One per core, at most 8.
std::size_t default_scan_worker_count();

// The scan's worker threads, which check and read the pieces of the logs: how many, how each is started, and what
// each does with a piece. The program uses the defaults; tests start threads that fail or read pieces that throw.
struct ScanWorkers {
  std::size_t count = default_scan_worker_count();
  std::function<std::thread(std::function<void()>)> start = [](std::function<void()> body) {
    return std::thread(std::move(body));
  };
  std::function<bool(std::string_view, Instant, std::vector<UsageLine>&)> read_piece = read_log_piece;
};

// The whole scan: "no home dir" without a home; zeros with found false when the logs folder's metadata cannot be
// read; else found true, the walk, then `now()` for the cutoff (a clock before 1970 throws), then each listed file
// whose modification time is not before the cutoff. A worker that cannot be started (std::system_error) or whose
// reading throws ends the scan with that exception, thrown on the calling thread once every started worker is
// stopped and joined.
Result<UsageSummary> scan_local_usage(const std::optional<std::filesystem::path>& home, const Clock& now,
                                      const ScanWorkers& workers = {});

}  // namespace korvalin::usage
