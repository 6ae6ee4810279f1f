#include "usage/commands.hpp"

#include <atomic>
#include <exception>

#include "core/runtime.hpp"
#include "platform/known_folders.hpp"
#include "usage/local_scan.hpp"
#include "usage/sftp_log_source.hpp"

namespace korvalin::usage {
namespace {

std::atomic<std::uint64_t> next_scan_task{1};

// The runtime's text for a blocking job that ended abnormally: its task number and its message, quoted.
std::string panicked(std::uint64_t task, const std::string& message) {
  std::string quoted = "\"";
  for (char c : message) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  quoted += '"';
  return "task " + std::to_string(task) + " panicked with message " + quoted;
}

}  // namespace

Task usage_today(AppPtr, ScanWorkers workers) {
  const std::uint64_t task = next_scan_task++;
  const Clock now = [] { return std::chrono::system_clock::now(); };
  std::optional<Result<UsageSummary>> scanned;
  std::string failure;
  try {
    scanned.emplace(
        co_await run_blocking([&now, &workers] { return scan_local_usage(platform::home_dir(), now, workers); }));
  } catch (const std::exception& e) {
    failure = panicked(task, e.what());
  } catch (...) {
    failure = "task " + std::to_string(task) + " panicked";
  }
  if (!scanned) co_return err(failure);
  if (!scanned->ok()) co_return err(scanned->error());
  co_return raw_json(usage_summary_to_json(scanned->value()));
}

Task usage_remote(AppPtr, std::string server_id) {
  const std::function<Instant()> now = [] { return instant_of(std::chrono::system_clock::now()); };
  auto scanned = co_await remote_usage(server_id, now);
  if (!scanned) co_return err(scanned.error());
  co_return raw_json(usage_summary_to_json(*scanned));
}

}  // namespace korvalin::usage
