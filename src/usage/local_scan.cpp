#include "usage/local_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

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

constexpr std::size_t kPiece = 1 << 20;

// Reads a regular file in pieces of whole lines; `piece(text, last)` gets each, `last` for the file's remainder.
// False on a read error (the pieces given so far must then be discarded).
template <class F>
bool read_pieces(int fd, F&& piece) {
  std::string buf(kPiece, '\0');
  std::size_t held = 0;  // bytes of an unfinished line at the start of buf
  for (;;) {
    if (buf.size() - held < kPiece / 2) buf.resize(buf.size() * 2);  // a line longer than a piece
    const ssize_t n = read(fd, buf.data() + held, buf.size() - held);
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
    // A LF is never inside a multi-byte character, so pieces cut after one validate like the whole.
    const std::size_t whole = static_cast<std::size_t>(static_cast<const char*>(last_lf) - buf.data()) + 1;
    if (!piece(std::string_view(buf.data(), whole), false)) return true;
    held = filled - whole;
    std::memmove(buf.data(), buf.data() + whole, held);
  }
  piece(std::string_view(buf.data(), held), true);
  return true;
}

// Opens a log only when it is a regular file, without blocking on anything else. -1 when it is not to be read.
int open_regular(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// A piece of one log on its way through the scan: read in order, checked and parsed by any worker, applied in
// order, so the totals are exactly those of reading the logs one after another. Pieces are recycled: the file is
// read straight into a piece's buffer, and only a line still unfinished at its end is copied into the next one.
struct Piece {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;      // the bytes handed on: whole lines, or the log's remainder in its last piece
  bool last = false;         // the log's final piece
  bool read_failed = false;  // the log could not be read to its end: nothing of it counts
  bool valid = false;        // set by the worker: the text is valid UTF-8
  std::vector<UsageLine> lines;
  std::exception_ptr failure;  // set by the worker: what its reading threw
  bool done = false;

  std::string_view text() const { return {data.get(), size}; }
  // Room for at least `n` bytes, keeping the first `keep`.
  void reserve(std::size_t n, std::size_t keep) {
    if (capacity >= n) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(n);
    if (keep > 0) std::memcpy(bigger.get(), data.get(), keep);
    data = std::move(bigger);
    capacity = n;
  }
};

// Threads that check and read pieces. Nothing escapes a thread: a start that fails stops and joins the threads
// started before it and is thrown on; what a piece's reading throws is kept with the piece and thrown by `wait`.
class PieceWorkers {
 public:
  PieceWorkers(const ScanWorkers& how, Instant cutoff) : read_piece_(how.read_piece), cutoff_(cutoff) {
    try {
      for (std::size_t i = 0; i < std::max<std::size_t>(how.count, 1); ++i)
        threads_.push_back(how.start([this] { run(); }));
    } catch (...) {
      stop();
      throw;
    }
  }
  ~PieceWorkers() { stop(); }
  std::size_t size() const { return threads_.size(); }
  void submit(std::shared_ptr<Piece> p) {
    {
      std::lock_guard lock(mu_);
      todo_.push_back(std::move(p));
    }
    work_.notify_one();
  }
  // Waits until the piece is done, then throws what its reading threw, if anything.
  void wait(const Piece& p) {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return p.done; });
    if (p.failure) std::rethrow_exception(p.failure);
  }

 private:
  void stop() noexcept {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  void run() {
    for (;;) {
      std::shared_ptr<Piece> p;
      {
        std::unique_lock lock(mu_);
        work_.wait(lock, [&] { return stop_ || !todo_.empty(); });
        if (stop_) return;  // the scan is over, or failed: what is left is not wanted
        p = std::move(todo_.front());
        todo_.pop_front();
      }
      try {
        p->valid = !p->read_failed && read_piece_(p->text(), cutoff_, p->lines);
      } catch (...) {
        p->failure = std::current_exception();
      }
      {
        std::lock_guard lock(mu_);
        p->done = true;
      }
      done_.notify_all();
    }
  }

  std::function<bool(std::string_view, Instant, std::vector<UsageLine>&)> read_piece_;
  Instant cutoff_;
  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<std::shared_ptr<Piece>> todo_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Applies pieces in the order they were read, one log at a time; a log counts when all its pieces were valid.
class PieceApplier {
 public:
  PieceApplier(DedupeSet& seen, UsageSummary& summary) : seen_(seen), summary_(summary) {}
  void apply(Piece& p) {
    if (!log_) {
      log_.emplace(seen_, summary_);
      good_ = true;
    }
    good_ = good_ && p.valid;
    if (good_)
      for (UsageLine& line : p.lines) log_->apply(std::move(line));
    p.lines.clear();
    if (!p.last) return;
    if (good_) std::move(*log_).commit(seen_, summary_);
    log_.reset();
  }

 private:
  DedupeSet& seen_;
  UsageSummary& summary_;
  std::optional<PendingLog> log_;
  bool good_ = true;
};

// The pieces of one scan not in flight. Used by the scan's own thread only.
class PiecePool {
 public:
  std::shared_ptr<Piece> take() {
    if (free_.empty()) return std::make_shared<Piece>();
    auto p = std::move(free_.back());
    free_.pop_back();
    return p;
  }
  void give_back(std::shared_ptr<Piece> p) {
    // A buffer grown for one very long line is not kept: memory stays that of ordinary pieces.
    if (p->capacity > 2 * kPiece) {
      p->data.reset();
      p->capacity = 0;
    }
    p->size = 0;
    p->last = p->read_failed = p->valid = p->done = false;
    p->lines.clear();
    free_.push_back(std::move(p));
  }

 private:
  std::vector<std::shared_ptr<Piece>> free_;
};

// Reads a regular file into pieces of whole lines and hands each to `send`; the last one carries the remainder
// (or, on a read error, only the failure).
template <class Send>
void read_into_pieces(int fd, PiecePool& pool, Send&& send) {
  auto cur = pool.take();
  cur->reserve(kPiece, 0);
  std::size_t held = 0;  // bytes of an unfinished line at the start of cur
  for (;;) {
    if (cur->capacity - held < kPiece / 2) cur->reserve(cur->capacity * 2, held);  // a line longer than a piece
    const ssize_t n = read(fd, cur->data.get() + held, cur->capacity - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      cur->read_failed = true;
      break;
    }
    if (n == 0) break;
    const std::size_t filled = held + static_cast<std::size_t>(n);
    const void* last_lf = memrchr(cur->data.get() + held, '\n', static_cast<std::size_t>(n));
    if (last_lf == nullptr) {
      held = filled;
      continue;
    }
    // A LF is never inside a multi-byte character, so pieces cut after one validate like the whole.
    const std::size_t whole = static_cast<std::size_t>(static_cast<const char*>(last_lf) - cur->data.get()) + 1;
    auto next = pool.take();
    held = filled - whole;
    next->reserve(std::max(kPiece, held + kPiece / 2), 0);
    std::memcpy(next->data.get(), cur->data.get() + whole, held);
    cur->size = whole;
    send(std::move(cur));
    cur = std::move(next);
  }
  cur->size = cur->read_failed ? 0 : held;
  cur->last = true;
  send(std::move(cur));
}

}  // namespace

bool read_log_piece(std::string_view text, Instant cutoff, std::vector<UsageLine>& lines) {
  if (!is_valid_utf8(text)) return false;
  for_each_usage_candidate(text, [&](std::string_view line) {
    if (auto u = read_usage_line(line, cutoff)) lines.push_back(std::move(*u));
  });
  return true;
}

std::size_t default_scan_worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores == 0 ? 1 : cores, 1, 8);
}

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
  Fd f{open_regular(path)};
  if (f.fd < 0) return false;
  PendingLog log(seen, summary);
  bool valid = true;
  const bool read = read_pieces(f.fd, [&](std::string_view text, bool) {
    valid = is_valid_utf8(text);
    if (valid) log.add(text, cutoff);
    return valid;
  });
  if (!read || !valid) return false;
  std::move(log).commit(seen, summary);
  return true;
}

Result<UsageSummary> scan_local_usage(const std::optional<std::filesystem::path>& home, const Clock& now,
                                      const ScanWorkers& how) {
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
  // Reading stays in file order on this thread; checking and parsing go to workers; applying is in read order.
  PieceWorkers workers(how, cutoff);
  PieceApplier applier(seen, summary);
  PiecePool pool;
  std::deque<std::shared_ptr<Piece>> in_flight;
  const std::size_t max_in_flight = 3 * workers.size();  // memory: that many pieces
  const auto apply_oldest = [&] {
    workers.wait(*in_flight.front());
    applier.apply(*in_flight.front());
    pool.give_back(std::move(in_flight.front()));
    in_flight.pop_front();
  };
  const auto send = [&](std::shared_ptr<Piece> p) {
    while (in_flight.size() >= max_in_flight) apply_oldest();
    in_flight.push_back(p);
    workers.submit(std::move(p));
  };
  for (const std::string& path : files) {
    if (stat(path.c_str(), &st) == 0) {
      if (mtime_of(st) < cutoff) continue;
      if (!S_ISREG(st.st_mode)) continue;
    }
    Fd f{open_regular(path)};
    if (f.fd < 0) continue;
    read_into_pieces(f.fd, pool, send);
  }
  while (!in_flight.empty()) apply_oldest();
  return summary;
}

}  // namespace korvalin::usage
