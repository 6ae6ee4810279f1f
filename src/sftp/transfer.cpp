#include "sftp/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "util/sys_error.hpp"

namespace korvalin::sftp {
namespace {

// A download's received bytes wait for the local write up to this much; beyond it the reading waits for the disk.
constexpr std::size_t kLocalWriteQueue = 4 * 1024 * 1024;
// WRITE requests filled from one local read of an upload.
constexpr std::size_t kRequestsPerLocalRead = 4;

std::size_t window_size() { return std::max<std::uint32_t>(sftp_limits().window, 1); }

// 0, or the errno of the failed write.
int write_all_fd(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const auto n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The answer of a finished job now, or none while it runs.
std::optional<long> answer_now(BlockingAnswer& answer) {
  std::optional<long> value;
  (void)answer.try_receive([&](asio::error_code ec, long v) { value = ec ? static_cast<long>(EIO) : v; });
  return value;
}

// The local side of a download: received pieces queue while one write runs on the blocking pool, and the next write
// takes everything that queued meanwhile.
class LocalWriter {
 public:
  explicit LocalWriter(int fd) : fd_(fd) {}

  // Queues `data`; waits for the running write only when too much is queued. 0, or the errno of an earlier write.
  asio::awaitable<long> add(std::string data) {
    queued_bytes_ += data.size();
    queued_.push_back(std::move(data));
    if (running_) {
      auto done = answer_now(*running_);
      if (!done && queued_bytes_ < kLocalWriteQueue) co_return 0;
      if (!done) done = co_await await_blocking_answer(running_);
      running_.reset();
      if (*done != 0) co_return *done;
    }
    start();
    co_return 0;
  }

  // Waits until no write runs; with `write_rest`, what is still queued is written first. 0 or an errno.
  asio::awaitable<long> finish(bool write_rest) {
    if (running_) {
      auto running = std::exchange(running_, nullptr);  // named: see transfer.hpp
      const long failed = co_await await_blocking_answer(std::move(running));
      if (failed != 0) co_return failed;
    }
    if (!write_rest || queued_.empty()) co_return 0;
    start();
    auto last = std::exchange(running_, nullptr);
    co_return co_await await_blocking_answer(std::move(last));
  }

 private:
  void start() {
    auto job = [fd = fd_, pieces = std::exchange(queued_, {})]() -> int {
      for (const auto& piece : pieces)
        if (const int failed = write_all_fd(fd, piece); failed != 0) return failed;
      return 0;
    };
    queued_bytes_ = 0;
    running_ = start_blocking_job(std::move(job));
  }

  int fd_;
  std::vector<std::string> queued_;
  std::size_t queued_bytes_ = 0;
  std::shared_ptr<BlockingAnswer> running_;
};

// The local side of an upload: the next block is read on the blocking pool while the last one goes out.
class LocalReader {
 public:
  LocalReader(UploadSource& source, std::size_t block) : source_(source), block_(block) {}

  // Points `out` at the next block (valid until the next call); empty at the end. 0, or the errno of the read.
  asio::awaitable<long> next(std::string_view& out) {
    if (source_.fd < 0) {
      const std::size_t n = std::min(block_, source_.memory.size() - source_.memory_offset);
      out = source_.memory.substr(source_.memory_offset, n);
      source_.memory_offset += n;
      co_return 0;
    }
    if (!running_) start();
    auto running = std::exchange(running_, nullptr);
    const long got = co_await await_blocking_answer(std::move(running));
    if (got < 0) co_return -got;
    std::swap(current_, *reading_);
    out = std::string_view(current_.data(), static_cast<std::size_t>(got));
    if (got > 0) start();  // read ahead while this block goes out
    co_return 0;
  }

  // Waits for a read that is still running.
  asio::awaitable<void> finish() {
    if (!running_) co_return;
    auto running = std::exchange(running_, nullptr);
    (void)co_await await_blocking_answer(std::move(running));
  }

 private:
  void start() {
    if (!reading_) reading_ = std::make_shared<std::string>();
    auto job = [fd = source_.fd, buffer = reading_, size = block_]() -> long {
      buffer->resize(size);
      std::size_t done = 0;
      while (done < size) {
        const auto n = ::read(fd, buffer->data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -static_cast<long>(errno);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
      }
      return static_cast<long>(done);
    };
    running_ = start_blocking_job(std::move(job));
  }

  UploadSource& source_;
  std::size_t block_;
  std::string current_;
  std::shared_ptr<std::string> reading_;  // the running read's buffer
  std::shared_ptr<BlockingAnswer> running_;
};

}  // namespace

asio::awaitable<long> await_blocking_answer(std::shared_ptr<BlockingAnswer> answer) {
  auto [ec, value] = co_await answer->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  co_return ec ? static_cast<long>(EIO) : value;
}

ReadPipeline::ReadPipeline(SftpFile& file, std::uint64_t offset, std::uint64_t end)
    : file_(file), next_(offset), end_(end), chunk_(file.session()->max_read()), max_window_(window_size()) {}

void ReadPipeline::fill() {
  while (next_ < end_ && in_flight_.size() < window_) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk_, end_ - next_));
    in_flight_.push_back(Request{next_, n, file_.send_read(next_, n)});
    next_ += n;
  }
}

asio::awaitable<Result<std::optional<std::string>>> ReadPipeline::next() {
  fill();
  if (in_flight_.empty()) co_return std::optional<std::string>{};
  Request r = std::move(in_flight_.front());
  in_flight_.pop_front();
  auto got = co_await SftpFile::read_reply(std::move(r.reply));
  if (!got) co_return err(got.error());
  if (!*got || (*got)->empty()) {
    // The end of the file: what the requests beyond it bring is of no use.
    in_flight_.clear();
    next_ = end_;
    co_return std::optional<std::string>{};
  }
  if ((*got)->size() < r.length) {
    // Short: the end of the file, or all the server gives per request. The requests already out leave gaps now;
    // their answers are dropped, and one request of this size asks right after these bytes which of the two it is.
    chunk_ = static_cast<std::uint32_t>((*got)->size());
    in_flight_.clear();
    next_ = r.offset + chunk_;
    window_ = 1;
  } else {
    window_ = std::min(window_ + 1, max_window_);
  }
  co_return std::move(*got);
}

asio::awaitable<Status> copy_remote_to_fd(SftpFile& file, int fd) {
  ReadPipeline pipeline(file, 0);
  LocalWriter out(fd);
  std::string failure;
  for (;;) {
    auto got = co_await pipeline.next();
    if (!got) {
      failure = got.error();
      break;
    }
    if (!*got) break;
    const long failed = co_await out.add(std::move(**got));
    if (failed != 0) {
      failure = os_error_text(static_cast<int>(failed));
      break;
    }
  }
  const long failed = co_await out.finish(failure.empty());
  if (failure.empty() && failed != 0) failure = os_error_text(static_cast<int>(failed));
  if (!failure.empty()) co_return err(std::move(failure));
  co_return ok_status();
}

asio::awaitable<std::optional<UploadFailure>> write_remote(SftpFile& file, UploadSource& source) {
  const std::uint32_t chunk = file.session()->max_write();
  const std::size_t window = window_size();
  std::deque<std::shared_ptr<PendingReply>> in_flight;
  std::uint64_t offset = 0;
  LocalReader reader(source, static_cast<std::size_t>(chunk) * kRequestsPerLocalRead);
  std::string failure;
  while (failure.empty()) {
    std::string_view block;
    const long failed = co_await reader.next(block);
    if (failed != 0) {
      failure = os_error_text(static_cast<int>(failed));
      break;
    }
    if (block.empty()) break;
    for (std::size_t i = 0; i < block.size() && failure.empty(); i += chunk) {
      const auto piece = block.substr(i, chunk);
      in_flight.push_back(file.send_write(offset, piece));
      offset += piece.size();
      while (in_flight.size() >= window && failure.empty()) {
        Status st = co_await SftpFile::write_reply(std::move(in_flight.front()));
        in_flight.pop_front();
        if (!st) failure = st.error();
      }
    }
  }
  co_await reader.finish();
  while (!in_flight.empty() && failure.empty()) {
    Status st = co_await SftpFile::write_reply(std::move(in_flight.front()));
    in_flight.pop_front();
    if (!st) failure = st.error();
  }
  if (!failure.empty()) co_return UploadFailure{UploadStep::Copy, std::move(failure)};
  Status synced = co_await file.fsync();
  if (!synced) co_return UploadFailure{UploadStep::Flush, synced.error()};
  Status closed = co_await file.close();
  if (!closed) co_return UploadFailure{UploadStep::Close, closed.error()};
  co_return std::nullopt;
}

long open_upload_source(const std::string& path) {
  if (const int e = c_string_errno(path)) return -static_cast<long>(e);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -static_cast<long>(errno);
  struct stat st {};
  long refusal = 0;
  if (::fstat(fd, &st) != 0) refusal = -static_cast<long>(errno);
  // A folder opens read-only; it must fail before anything reaches the server, with the system's own text.
  else if (S_ISDIR(st.st_mode)) refusal = -static_cast<long>(EISDIR);
  else if (!S_ISREG(st.st_mode)) refusal = kNotRegularFile;
  if (refusal == 0) return fd;
  ::close(fd);
  return refusal;
}

std::string upload_source_error(long failed) {
  if (failed == kNotRegularFile) return "not a regular file";
  return os_error_text(static_cast<int>(-failed));
}

}  // namespace korvalin::sftp
