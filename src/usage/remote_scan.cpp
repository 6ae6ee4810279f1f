/*
 * Walks two folder levels of a server's logs through a `RemoteLogSource` and sums their usage.
 * Logs are read one after another in listing order, all sharing one set of seen entries and one
 * summary. Each log gathers in a `PendingLog` and reaches those two only through its final commit,
 * so leaving early adds nothing.
 */
#include "usage/remote_scan.hpp"

#include <algorithm>

#include "usage/usage_parser.hpp"
#include "util/utf8.hpp"

namespace korvalin::usage {
namespace {

constexpr std::uint32_t kReadPiece = 1u << 20;  // asked for at once (the source may pipeline it)

bool is_log_name(const std::string& name) {
  return name.size() >= 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0;
}

// FIFOs, sockets and devices: reading one would block the server or never end.
bool is_special(std::uint32_t permissions) {
  const std::uint32_t type = permissions & 0xF000;
  return type == 0x1000 || type == 0x2000 || type == 0x6000 || type == 0xC000;
}

// Reads one log in pieces and hands its text to the parser; a log that fails to read or holds invalid UTF-8
// counts nothing.
asio::awaitable<void> add_remote_log(RemoteLogSource& source, const std::string& path, std::uint64_t size,
                                     Instant cutoff, DedupeSet& seen, UsageSummary& summary) {
  const auto file = co_await source.open(path);
  if (!file) co_return;
  std::uint64_t offset = 0;
  // If no LF ever comes, this stays true and the log is dropped at the end.
  bool in_first_line = false;  // a tail starts inside a line: everything up to its first LF goes
  if (size > kRemoteTail) {
    offset = size - kRemoteTail;
    in_first_line = true;
  }
  // A log listed at 20 MiB is read from 12 to at most 21 MiB, one listed at 3 MiB from 0 to at
  // most 9 MiB, so a log that keeps growing cannot hold up the scan.
  const std::uint64_t limit = std::max(size, kRemoteTail) + kRemoteGrowth;
  PendingLog log(seen, summary);
  std::string held;  // an unfinished line
  bool good = true;
  while (offset < limit) {
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadPiece, limit - offset));
    const auto piece = co_await source.read(*file, offset, length);
    if (!piece) {
      good = false;
      break;
    }
    if (piece->empty()) break;
    offset += piece->size();
    std::string_view data = *piece;
    if (in_first_line) {
      const std::size_t lf = data.find('\n');
      if (lf == std::string_view::npos) continue;
      data.remove_prefix(lf + 1);
      in_first_line = false;
    }
    held.append(data);
    const std::size_t last_lf = held.rfind('\n');
    if (last_lf == std::string::npos) continue;
    const std::string_view lines(held.data(), last_lf + 1);
    // Only text up to a LF is checked here: a character split between two reads waits in `held`
    // until its remaining bytes arrive.
    if (!is_valid_utf8(lines)) {
      good = false;
      break;
    }
    log.add(lines, cutoff);
    // `lines` points into `held`, so this must come after the parser has used it.
    held.erase(0, last_lf + 1);
  }
  // Reached on every way out of the loop, so a failed log gives its file back too.
  source.release(*file);
  if (!good || in_first_line || !is_valid_utf8(held)) co_return;
  log.add(held, cutoff);
  std::move(log).commit(seen, summary);
}

}  // namespace

std::string remote_logs_folder(const std::string& home) {
  std::string base = home;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/.claude/projects";
}

std::string remote_join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

asio::awaitable<UsageSummary> scan_remote_logs(RemoteLogSource& source, const std::string& home,
                                               const std::function<Instant()>& now) {
  UsageSummary summary;
  const std::string logs = remote_logs_folder(home);
  const auto projects = co_await source.list(logs);
  if (!projects) co_return summary;
  summary.found = true;
  const Instant cutoff = cutoff_before(now());
  // A negative count would wrap to a huge unsigned value (-1 to 4294967295) and pass over nearly
  // every log, hence the floor of 0.
  const auto cutoff_seconds = static_cast<std::uint32_t>(cutoff.seconds <= 0 ? 0 : cutoff.seconds);  // low 32 bits
  DedupeSet seen;
  for (const RemoteEntry& project : *projects) {
    // An entry without permissions is passed over, since nothing shows that it is a folder.
    if (!project.permissions || (*project.permissions & 0xF000) != 0x4000) continue;
    const std::string folder = remote_join(logs, project.name);
    const auto entries = co_await source.list(folder);
    if (!entries) continue;
    for (const RemoteEntry& entry : *entries) {
      if (!is_log_name(entry.name)) continue;
      // A missing mtime counts as 0, so such a log is read only when the cutoff is 0 as well.
      if (entry.mtime.value_or(0) < cutoff_seconds) continue;
      if (entry.permissions && is_special(*entry.permissions)) continue;
      const std::string path = remote_join(folder, entry.name);
      const std::uint64_t size = entry.size.value_or(0);
      co_await add_remote_log(source, path, size, cutoff, seen, summary);
    }
  }
  co_return summary;
}

}  // namespace korvalin::usage
