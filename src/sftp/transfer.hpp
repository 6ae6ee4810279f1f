#pragma once
// The pipelined copies every transfer uses: a bounded window of READ or WRITE requests in flight, so memory stays
// flat whatever the file's size, while the bytes keep their order. The local side works beside the remote one: a
// download's writes and an upload's reads run on the blocking pool, one at a time per file, while requests and
// answers go on.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "core/runtime.hpp"

#include "sftp/client.hpp"
#include "util/result.hpp"

namespace korvalin::sftp {

using BlockingAnswer = asio::experimental::concurrent_channel<void(asio::error_code, long)>;
asio::awaitable<long> await_blocking_answer(std::shared_ptr<BlockingAnswer> answer);

// Starts `job` (a callable giving a long: a descriptor, 0 or an errno) on the blocking pool; its value arrives on the
// answer. A plain function, so the job never becomes a coroutine argument, and the value a plain number: GCC 12
// mishandles both owning closures and some class-type results around coroutines. (Nor does any caller build a
// temporary with a destructor inside a co_await: values are named first and moved in.)
template <class F>
std::shared_ptr<BlockingAnswer> start_blocking_job(F job) {
  auto answer = std::make_shared<BlockingAnswer>(runtime_executor(), 1);
  post_blocking(
      [answer, job = std::move(job)]() mutable { answer->try_send(asio::error_code{}, static_cast<long>(job())); });
  return answer;
}

// Runs `job` on the blocking pool and awaits its value.
template <class F>
asio::awaitable<long> blocking_call(F job) {
  return await_blocking_answer(start_blocking_job(std::move(job)));
}

// Reads a remote file in order from `offset` up to `end` (or its end of file) through a window of READ requests of
// the session's size. The window opens by one request per full answer up to its size, so a small file costs a
// request or two. A DATA answer longer than its request fails; one shorter than its request (the end of the file,
// or all the server gives at once) narrows the window to one request again, and a further answer at the next
// offset lowers the request size to what the server gave.
class ReadPipeline {
 public:
  ReadPipeline(SftpFile& file, std::uint64_t offset, std::uint64_t end = UINT64_MAX);
  ReadPipeline(const ReadPipeline&) = delete;
  ReadPipeline& operator=(const ReadPipeline&) = delete;

  // The next bytes in order; none at the end. The error is the SFTP client's text.
  asio::awaitable<Result<std::optional<std::string>>> next();

 private:
  struct Request {
    std::uint64_t offset;
    std::uint32_t length;
    std::shared_ptr<PendingReply> reply;
  };
  void fill();

  SftpFile& file_;
  std::uint64_t next_, end_;
  std::uint32_t chunk_;
  std::size_t window_ = 1;  // opens up to max_window_
  std::size_t max_window_;
  std::deque<Request> in_flight_;
};

// Copies the remote file from offset 0 to its end into `fd`, the local writes beside the reading. The error is the
// failed read's SFTP text or the failed write's system text. No write runs on `fd` once this has returned.
asio::awaitable<Status> copy_remote_to_fd(SftpFile& file, int fd);

// Where an upload reads its bytes: a local file (read on the blocking pool) or a buffer in memory.
struct UploadSource {
  int fd = -1;              // read when >= 0
  std::string_view memory;  // otherwise
  std::size_t memory_offset = 0;
};

enum class UploadStep { Copy, Flush, Close };
struct UploadFailure {
  UploadStep step;
  std::string text;
};

// Writes everything of `source` from offset 0, reading the next local block while the last one's requests go out
// and waiting for acknowledgements only when the window is full and at the end; then fsync@openssh.com once (when
// announced) and CLOSE. No read runs on `source.fd` once this has returned.
asio::awaitable<std::optional<UploadFailure>> write_remote(SftpFile& file, UploadSource& source);

// Opens `path` for an upload: a regular file only (a FIFO would hold a thread for ever, a device never end),
// opened without blocking. The descriptor, or -errno, or kNotRegularFile; run on the blocking pool.
inline constexpr long kNotRegularFile = -1000000;
long open_upload_source(const std::string& path);
// The text of a failed open_upload_source.
std::string upload_source_error(long failed);

}  // namespace korvalin::sftp
