#pragma once
// The scan of a server's agent logs over SFTP: the files whose names end in ".jsonl" directly inside the folders
// directly inside <home>/.claude/projects, at most the last 8 MiB of each.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "usage/instant.hpp"
#include "usage/summary.hpp"

namespace korvalin::usage {

// A listing row with the attributes the server sent; absent ones stay empty.
struct RemoteEntry {
  std::string name;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> mtime;
};

// What the scan needs of an SFTP session. Every failure is just "none": the scan passes over what fails.
class RemoteLogSource {
 public:
  virtual ~RemoteLogSource() = default;
  virtual asio::awaitable<std::optional<std::vector<RemoteEntry>>> list(const std::string& path) = 0;
  // Opens a file for reading; an id for `read` and `release`.
  virtual asio::awaitable<std::optional<std::uint64_t>> open(const std::string& path) = 0;
  // Up to `length` bytes from `offset`; an empty text at the end of the file.
  virtual asio::awaitable<std::optional<std::string>> read(std::uint64_t file, std::uint64_t offset,
                                                           std::uint32_t length) = 0;
  // Sends the close and does not wait for it.
  virtual void release(std::uint64_t file) = 0;
};

inline constexpr std::uint64_t kRemoteTail = 8u << 20;    // bytes read of a larger log: its last 8 MiB
inline constexpr std::uint64_t kRemoteGrowth = 1u << 20;  // what a log may grow past its listed size while read

// "{}/.claude/projects" with every trailing "/" of `home` removed.
std::string remote_logs_folder(const std::string& home);

// Joins a remote folder and a name with one "/".
std::string remote_join(const std::string& folder, const std::string& name);

// The scan after SFTP is open: found false when the logs folder cannot be listed; otherwise found true, `now()`
// gives the cutoff (one day before it), and every
// log whose listed mtime is not before the cutoff's whole seconds is read in one pass from its start (or, above
// 8 MiB, from 8 MiB before its listed size, dropping the stretch's first partial line), up to max(size, 8 MiB) +
// 1 MiB. Entries the listing marks as FIFO, socket or device are passed over. Nothing fails: a log or folder that
// fails only counts less.
asio::awaitable<UsageSummary> scan_remote_logs(RemoteLogSource& source, const std::string& home,
                                               const std::function<Instant()>& now);

}  // namespace korvalin::usage
