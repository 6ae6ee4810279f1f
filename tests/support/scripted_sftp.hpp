#pragma once
// An SFTP server played by a test, on one end of a socket pair, for answers OpenSSH's server never gives: the
// script reads each request and writes what it likes (support/sftp_wire.hpp builds the answers); the client's end
// becomes the byte stream a session starts on.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ssh/byte_stream.hpp"

namespace korvalin::testing {

struct SftpRequest {
  std::uint8_t type = 0;  // 0: the link ended
  std::uint32_t id = 0;   // INIT: the version
  std::string body;       // what follows the id

  // The body's first string: a path, or a handle.
  std::string first() const;
  // READ and WRITE: the offset after the handle; READ: the length; WRITE: the data.
  std::uint64_t offset() const;
  std::uint32_t length() const;
  std::string data() const;
};

class ScriptedSftp {
 public:
  // Runs `script` on a thread of its own; it ends when the script returns.
  explicit ScriptedSftp(std::function<void(ScriptedSftp&)> script);
  // Ends the server's end, which ends a script still reading, and waits for the script.
  ~ScriptedSftp();
  ScriptedSftp(const ScriptedSftp&) = delete;
  ScriptedSftp& operator=(const ScriptedSftp&) = delete;

  // The client's end as a stream, for SftpSession::start (once).
  std::unique_ptr<ssh::ByteStream> client();

  // For the script: the next request; whether one arrives within `ms`; raw bytes out.
  SftpRequest next();
  bool waiting(int ms);
  void send(const std::string& bytes);
  // Reads INIT and answers VERSION 3 with these extensions (name, data).
  void hello(const std::vector<std::pair<std::string, std::string>>& extensions = {});

 private:
  int client_fd_ = -1;
  int server_fd_ = -1;
  std::thread thread_;
};

// A script serving one file: any OPEN gets a handle; READs are answered by `answer` (the bytes to send for an offset
// and a length; none: end of file) in batches, all that arrives within a few milliseconds first, then every answer;
// WRITEs are kept and acknowledged; fsync and CLOSE succeed. limits@openssh.com is announced when a limit is set.
// Read what it saw once the ScriptedSftp is gone.
struct FileScript {
  std::optional<std::uint64_t> read_limit, write_limit;
  std::function<std::optional<std::string>(std::uint64_t offset, std::uint32_t length)> answer;

  std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;  // offset and length, as they came
  std::size_t most_reads_waiting = 0;                          // the largest batch of READs that were out at once
  std::string written;                                         // the WRITEs' data at their offsets
  std::size_t largest_write = 0;
};
void serve_file(ScriptedSftp& server, FileScript& script);

}  // namespace korvalin::testing
