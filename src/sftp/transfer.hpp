#pragma once
// The pipelined copies every transfer uses: a bounded window of READ or WRITE requests in flight, so memory stays
// flat whatever the file's size, while the bytes keep their order.
#include <cstdint>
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

// Runs `job` (a callable giving a long: a descriptor, 0 or an errno) on the blocking pool and awaits its value.
// A plain function, so the job never becomes a coroutine argument, and the value a plain number: GCC 12
// mishandles both owning closures and some class-type results around coroutines.
template <class F>
asio::awaitable<long> blocking_call(F job) {
  auto answer = std::make_shared<BlockingAnswer>(runtime_executor(), 1);
  post_blocking(
      [answer, job = std::move(job)]() mutable { answer->try_send(asio::error_code{}, static_cast<long>(job())); });
  return await_blocking_answer(std::move(answer));
}

// Copies the remote file from offset 0 to its end into `fd` with sequential writes on the blocking pool. The
// error is the failed read's SFTP text or the failed write's system text.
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

// Writes everything of `source` from offset 0, waiting for acknowledgements only when the window is full and at
// the end; then fsync@openssh.com once (when announced) and CLOSE.
asio::awaitable<std::optional<UploadFailure>> write_remote(SftpFile& file, UploadSource& source);

}  // namespace korvalin::sftp
