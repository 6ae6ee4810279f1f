#include "sftp/transfer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "core/runtime.hpp"
#include "util/sys_error.hpp"

namespace korvalin::sftp {
namespace {

// Received bytes are gathered up to this size before one local write.
constexpr std::size_t kLocalWriteSize = 1024 * 1024;
// Bytes read from a local file per call, split into WRITE requests.
constexpr std::size_t kRequestsPerLocalRead = 4;

// 0, or the errno of the failed write. (Jobs of the blocking pool give plain values: GCC 12 mishandles some
// coroutine results of class type.)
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

std::size_t window_size() { return std::max<std::uint32_t>(sftp_limits().window, 1); }

}  // namespace

asio::awaitable<long> await_blocking_answer(std::shared_ptr<BlockingAnswer> answer) {
  auto [ec, value] = co_await answer->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
  co_return ec ? -static_cast<long>(EIO) : value;
}

asio::awaitable<Status> copy_remote_to_fd(SftpFile& file, int fd) {
  struct Request {
    std::uint64_t offset;
    std::uint32_t length;
    std::shared_ptr<PendingReply> reply;
  };
  const std::uint32_t chunk = file.session()->max_read();
  const std::size_t window = window_size();
  std::deque<Request> in_flight;
  std::uint64_t next = 0;
  bool at_end = false;
  std::string out;
  auto flush_out = [&]() -> int { return write_all_fd(fd, out); };
  for (;;) {
    while (!at_end && in_flight.size() < window) {
      in_flight.push_back(Request{next, chunk, file.send_read(next, chunk)});
      next += chunk;
    }
    if (in_flight.empty()) break;
    Request r = std::move(in_flight.front());
    in_flight.pop_front();
    auto got = co_await SftpFile::read_reply(r.reply);
    if (!got) co_return err(got.error());
    // After the end, answers to requests beyond it carry nothing to keep.
    if (at_end) continue;
    if (!*got || (*got)->empty()) {
      at_end = true;
      continue;
    }
    const std::size_t n = (*got)->size();
    out += **got;
    if (n < r.length) {
      // A short answer before the end: ask for the rest next, so the bytes stay in order.
      const std::uint64_t rest = r.offset + n;
      const auto left = static_cast<std::uint32_t>(r.length - n);
      in_flight.push_front(Request{rest, left, file.send_read(rest, left)});
    }
    if (out.size() >= kLocalWriteSize) {
      const long failed = co_await blocking_call(flush_out);
      if (failed != 0) co_return err(os_error_text(static_cast<int>(failed)));
      out.clear();
    }
  }
  if (!out.empty()) {
    const long failed = co_await blocking_call(flush_out);
    if (failed != 0) co_return err(os_error_text(static_cast<int>(failed)));
  }
  co_return ok_status();
}

asio::awaitable<std::optional<UploadFailure>> write_remote(SftpFile& file, UploadSource& source) {
  const std::uint32_t chunk = file.session()->max_write();
  const std::size_t window = window_size();
  std::deque<std::shared_ptr<PendingReply>> in_flight;
  std::uint64_t offset = 0;
  std::string block;
  const std::size_t block_size = static_cast<std::size_t>(chunk) * kRequestsPerLocalRead;
  auto read_block = [&]() -> int {
    block.resize(block_size);
    for (;;) {
      const auto n = ::read(source.fd, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        block.clear();
        return errno;
      }
      block.resize(static_cast<std::size_t>(n));
      return 0;
    }
  };
  for (;;) {
    std::string_view piece_source;
    if (source.fd >= 0) {
      const long failed = co_await blocking_call(read_block);
      if (failed != 0) co_return UploadFailure{UploadStep::Copy, os_error_text(static_cast<int>(failed))};
      piece_source = block;
    } else {
      const std::size_t n = std::min(block_size, source.memory.size() - source.memory_offset);
      piece_source = source.memory.substr(source.memory_offset, n);
      source.memory_offset += n;
    }
    if (piece_source.empty()) break;
    for (std::size_t i = 0; i < piece_source.size(); i += chunk) {
      const auto piece = piece_source.substr(i, chunk);
      in_flight.push_back(file.send_write(offset, piece));
      offset += piece.size();
      while (in_flight.size() >= window) {
        Status st = co_await SftpFile::write_reply(std::move(in_flight.front()));
        in_flight.pop_front();
        if (!st) co_return UploadFailure{UploadStep::Copy, st.error()};
      }
    }
  }
  while (!in_flight.empty()) {
    Status st = co_await SftpFile::write_reply(std::move(in_flight.front()));
    in_flight.pop_front();
    if (!st) co_return UploadFailure{UploadStep::Copy, st.error()};
  }
  Status synced = co_await file.fsync();
  if (!synced) co_return UploadFailure{UploadStep::Flush, synced.error()};
  Status closed = co_await file.close();
  if (!closed) co_return UploadFailure{UploadStep::Close, closed.error()};
  co_return std::nullopt;
}

}  // namespace korvalin::sftp
