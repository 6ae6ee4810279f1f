#pragma once
// Our SFTP version 3 client over a byte stream (an SSH channel with the "sftp" subsystem, or a pipe in tests).
//
// Any number of coroutines may send requests on one session at once: every request carries its own id and one
// reader loop hands each reply to its waiter. Error texts follow one shape: for a status answer of the server its
// name ("No such file", "Permission denied", …), ": " and the server's message; "I/O: {cause}" when the stream
// fails; "Timeout" when the server sent nothing for the request time limit while the request was outstanding;
// "Limit exceeded: {cause}"; "Unexpected packet" for an answer of another type; "Malformed packet" and "Bad
// message: {what}" for answers that break the protocol.
//
// A reader loop and a writer loop move the bytes. They hold the session's inside, never the session: releasing the
// last SftpSession (and every SftpFile, which holds its session) stops both, also a writer that waits for a server
// that takes nothing more, and releases the stream, which ends the channel.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "ssh/byte_stream.hpp"
#include "util/result.hpp"

namespace korvalin::sftp {

// Process-wide limits of the client; tests shorten them, the program keeps the defaults.
struct SftpLimits {
  // A request fails with "Timeout" when the server sent nothing on the session for this long while it was
  // outstanding; every byte from the server restarts the clock.
  std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(30);
  // Transfers: bytes per READ/WRITE request, lowered to the server's announced limits (without them a WRITE carries
  // at most 32 KiB, which every server of this protocol version takes), and requests in flight per transfer.
  std::uint32_t request_size = 255 * 1024;
  std::uint32_t window = 16;
  // Entries of one folder read; past it the read fails with "Limit exceeded: …".
  std::uint32_t max_listing = 1000000;
};
SftpLimits sftp_limits();
void set_sftp_limits(const SftpLimits& limits);

// SFTP v3 open flags.
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;
inline constexpr std::uint32_t kOpenWriteCreateTruncate = kOpenWrite | kOpenCreate | kOpenTruncate;  // 0x1A

// The attributes of SFTP v3; each is absent unless the server sent it.
struct FileAttributes {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid, gid;
  std::optional<std::uint32_t> permissions;  // including the file-type bits (mask 0xF000)
  std::optional<std::uint32_t> atime, mtime;

  bool is_dir() const { return permissions && (*permissions & 0xF000) == 0x4000; }
  bool is_regular() const { return permissions && (*permissions & 0xF000) == 0x8000; }
};

// One entry of a folder read: the name exactly as the server sent it (bytes, not necessarily UTF-8).
struct DirEntry {
  std::string name;
  FileAttributes attrs;
};

class SftpFile;
struct SessionCore;

class SftpSession : public std::enable_shared_from_this<SftpSession> {
 public:
  // Runs the version exchange on `stream`; on success the session owns the stream. Then asks for the server's
  // limits when it announces limits@openssh.com.
  static asio::awaitable<Result<std::shared_ptr<SftpSession>>> start(std::unique_ptr<ssh::ByteStream> stream);
  ~SftpSession();
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  // Whether the server announced the extension `name` (with any version) in its VERSION packet.
  bool has_extension(std::string_view name) const;
  // The size of READ and WRITE requests: the configured size within the server's announced limits.
  std::uint32_t max_read() const;
  std::uint32_t max_write() const;

  asio::awaitable<Result<std::string>> realpath(std::string path);
  // Opens with `flags` and an empty attribute set (flags word 0).
  asio::awaitable<Result<std::unique_ptr<SftpFile>>> open(std::string path, std::uint32_t flags);
  // Opens, reads every batch until the server's end, closes.
  asio::awaitable<Result<std::vector<DirEntry>>> read_dir(std::string path);
  asio::awaitable<Result<FileAttributes>> stat(std::string path);
  asio::awaitable<Result<FileAttributes>> lstat(std::string path);
  // One request each; MKDIR carries an empty attribute set.
  asio::awaitable<Status> mkdir(std::string path);
  asio::awaitable<Status> rmdir(std::string path);
  asio::awaitable<Status> remove(std::string path);

  const std::shared_ptr<SessionCore>& core() const { return core_; }

 private:
  explicit SftpSession(std::shared_ptr<SessionCore> core) : core_(std::move(core)) {}
  std::shared_ptr<SessionCore> core_;
};

// A request in flight whose answer is awaited later (pipelined transfers).
class PendingReply;

// An open remote file. Releasing it without close() sends CLOSE for its handle without waiting for the answer.
class SftpFile {
 public:
  SftpFile(std::shared_ptr<SftpSession> session, std::string handle)
      : session_(std::move(session)), handle_(std::move(handle)) {}
  ~SftpFile();
  SftpFile(const SftpFile&) = delete;
  SftpFile& operator=(const SftpFile&) = delete;

  const std::shared_ptr<SftpSession>& session() const { return session_; }

  // One READ: the bytes at `offset` (possibly fewer than `length`), or nothing at the end of the file. More than
  // `length` fails with "Bad message: …".
  asio::awaitable<Result<std::optional<std::string>>> read(std::uint64_t offset, std::uint32_t length);
  // One WRITE, answer awaited.
  asio::awaitable<Status> write(std::uint64_t offset, std::string_view data);

  // Pipelined forms: the request goes out at once; its answer is awaited with read_reply / write_reply.
  std::shared_ptr<PendingReply> send_read(std::uint64_t offset, std::uint32_t length);
  std::shared_ptr<PendingReply> send_write(std::uint64_t offset, std::string_view data);
  static asio::awaitable<Result<std::optional<std::string>>> read_reply(std::shared_ptr<PendingReply> pending);
  static asio::awaitable<Status> write_reply(std::shared_ptr<PendingReply> pending);

  // fsync@openssh.com for this handle when the server announced it; success otherwise.
  asio::awaitable<Status> fsync();
  // CLOSE, answer awaited. Sent once: after it, releasing the file sends nothing.
  asio::awaitable<Status> close();

 private:
  std::shared_ptr<SftpSession> session_;
  std::string handle_;
  bool closed_ = false;
};

}  // namespace korvalin::sftp
