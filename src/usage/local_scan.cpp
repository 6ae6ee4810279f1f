#include "usage/local_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "util/utf8.hpp"

namespace korvalin::usage {
namespace {

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FolderId&) const = default;
};

bool has_log_extension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr && dot != name && std::strcmp(dot + 1, "jsonl") == 0;
}

void walk(const std::string& folder, std::vector<FolderId>& path, std::vector<std::string>& files) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (e == nullptr) break;  // the end, or an error that ends this folder's listing
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string entry = folder + "/" + e->d_name;
    struct stat st;
    if (stat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const FolderId id{st.st_dev, st.st_ino};
      bool on_path = false;
      for (const FolderId& p : path) on_path = on_path || p == id;
      if (on_path) continue;  // a link back to an ancestor: walking it again would never end
      path.push_back(id);
      walk(entry, path, files);
      path.pop_back();
      continue;
    }
    if (has_log_extension(e->d_name)) files.push_back(std::move(entry));
  }
  closedir(dir);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

Instant mtime_of(const struct stat& st) {
  return Instant{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

std::vector<std::string> collect_jsonl_files(const std::string& folder) {
  std::vector<std::string> files;
  std::vector<FolderId> path;
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) path.push_back(FolderId{st.st_dev, st.st_ino});
  walk(folder, path, files);
  return files;
}

bool add_usage_from_file(const std::string& path, Instant cutoff, DedupeSet& seen, UsageSummary& summary) {
  // Non-blocking open, then the kind of what was opened: a FIFO or device named like a log must not hang or
  // stream forever.
  Fd f{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return false;
  struct stat st;
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;

  PendingLog log(seen, summary);
  constexpr std::size_t kPiece = 1 << 20;
  std::string buf(kPiece, '\0');
  std::size_t held = 0;  // bytes of an unfinished line at the start of buf
  for (;;) {
    if (buf.size() - held < kPiece / 2) buf.resize(buf.size() * 2);  // a line longer than the piece
    const ssize_t n = read(f.fd, buf.data() + held, buf.size() - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    const std::size_t filled = held + static_cast<std::size_t>(n);
    const void* last_lf = memrchr(buf.data() + held, '\n', static_cast<std::size_t>(n));
    if (last_lf == nullptr) {
      held = filled;
      continue;
    }
    const std::size_t whole = static_cast<std::size_t>(static_cast<const char*>(last_lf) - buf.data()) + 1;
    // A LF is never inside a multi-byte character, so pieces cut after one validate like the whole.
    const std::string_view lines(buf.data(), whole);
    if (!is_valid_utf8(lines)) return false;
    log.add(lines, cutoff);
    held = filled - whole;
    std::memmove(buf.data(), buf.data() + whole, held);
  }
  const std::string_view tail(buf.data(), held);
  if (!is_valid_utf8(tail)) return false;
  log.add(tail, cutoff);
  std::move(log).commit(seen, summary);
  return true;
}

Result<UsageSummary> scan_local_usage(const std::optional<std::filesystem::path>& home, const Clock& now) {
  if (!home) return err("no home dir");
  const std::string logs = (*home / ".claude" / "projects").string();
  UsageSummary summary;
  struct stat st;
  if (stat(logs.c_str(), &st) != 0) return summary;
  summary.found = true;
  const std::vector<std::string> files = collect_jsonl_files(logs);
  const auto t = now();
  if (t < std::chrono::system_clock::time_point{}) throw std::runtime_error("system time before Unix epoch");
  const Instant cutoff = cutoff_before(instant_of(t));
  DedupeSet seen;
  for (const std::string& path : files) {
    if (stat(path.c_str(), &st) == 0) {
      if (mtime_of(st) < cutoff) continue;
      if (!S_ISREG(st.st_mode)) continue;
    }
    add_usage_from_file(path, cutoff, seen, summary);
  }
  return summary;
}

}  // namespace korvalin::usage
