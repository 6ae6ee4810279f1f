/*
 * Plays the server's end of an SFTP link over a Unix socket pair. The constructor runs the script
 * on its own thread, where next() unpacks length-prefixed requests and send() writes raw answers.
 * The ready-made file script does the handshake first, then gathers the requests that are waiting
 * and answers them as a batch. It updates its FileScript without a lock, so the results are for
 * reading after the destructor has joined the thread.
 */
#include "support/scripted_sftp.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <asio/local/stream_protocol.hpp>

#include "core/runtime.hpp"
#include "support/sftp_wire.hpp"

namespace korvalin::testing {
namespace {

// Big-endian: the bytes 0, 0, 1, 2 give 258. Too short an input gives 0 instead of a read past the
// end.
std::uint32_t be32(const std::string& s, std::size_t at) {
  if (s.size() < at + 4) return 0;
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

bool read_exact(int fd, char* to, std::size_t n) {
  for (std::size_t got = 0; got < n;) {
    const auto r = ::read(fd, to + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Where a READ's or WRITE's fields after the handle start.
std::size_t after_handle(const std::string& body) { return 4 + std::size_t{be32(body, 0)}; }

}  // namespace

// The start is capped at the body's size because substr throws beyond it; an overlong count is
// simply cut.
std::string SftpRequest::first() const { return body.substr(std::min<std::size_t>(4, body.size()), be32(body, 0)); }

// With the one-byte handle "h" the offset starts at 5, after a 4-byte length and the handle, and a
// READ's length is at 13. In a WRITE, 13 holds the data's length and the data starts at 17.
std::uint64_t SftpRequest::offset() const {
  const std::size_t at = after_handle(body);
  return (std::uint64_t{be32(body, at)} << 32) | be32(body, at + 4);
}

std::uint32_t SftpRequest::length() const { return be32(body, after_handle(body) + 8); }

std::string SftpRequest::data() const {
  const std::size_t at = after_handle(body) + 8;
  return at + 4 <= body.size() ? body.substr(at + 4, be32(body, at)) : std::string();
}

ScriptedSftp::ScriptedSftp(std::function<void(ScriptedSftp&)> script) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  client_fd_ = fds[0];
  server_fd_ = fds[1];
  // Started last, since the script may use the server descriptor at once.
  thread_ = std::thread([this, script = std::move(script)] { script(*this); });
}

// The shutdown must precede the join, as it wakes a script blocked in a read. The descriptor is
// closed after the join, so the thread cannot use a number that has been given to another file.
ScriptedSftp::~ScriptedSftp() {
  ::shutdown(server_fd_, SHUT_RDWR);
  thread_.join();
  ::close(server_fd_);
  if (client_fd_ >= 0) ::close(client_fd_);
}

std::unique_ptr<ssh::ByteStream> ScriptedSftp::client() {
  asio::local::stream_protocol::socket socket(runtime_executor());
  socket.assign(asio::local::stream_protocol(), client_fd_);
  // The socket owns the descriptor now; -1 keeps the destructor from closing it a second time.
  client_fd_ = -1;
  return ssh::socket_stream(std::move(socket));
}

SftpRequest ScriptedSftp::next() {
  char head[5];
  if (!read_exact(server_fd_, head, sizeof head)) return {};
  // The length counts the type byte already read, hence len - 1 below. A length of 9 leaves 8
  // bytes: 4 for the id and 4 for the body.
  const std::uint32_t len = be32(std::string(head, 4), 0);
  std::string rest(len > 0 ? len - 1 : 0, '\0');
  if (!read_exact(server_fd_, rest.data(), rest.size())) return {};
  SftpRequest r;
  r.type = static_cast<std::uint8_t>(head[4]);
  r.id = be32(rest, 0);
  r.body = rest.size() > 4 ? rest.substr(4) : std::string();
  return r;
}

bool ScriptedSftp::waiting(int ms) {
  pollfd p{server_fd_, POLLIN, 0};
  // A hang-up also makes poll return a positive count; next() then reports it as type 0.
  return ::poll(&p, 1, ms) > 0;
}

void ScriptedSftp::send(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const auto n = ::write(server_fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The client's INIT is read but not checked, so version 3 is the answer whatever it asked for.
void ScriptedSftp::hello(const std::vector<std::pair<std::string, std::string>>& extensions) {
  (void)next();
  std::string body = u32(3);
  for (const auto& [name, data] : extensions) body += str(name) + str(data);
  send(packet(2, body));
}

void serve_file(ScriptedSftp& server, FileScript& script) {
  std::vector<std::pair<std::string, std::string>> extensions = {{"fsync@openssh.com", "1"}};
  if (script.read_limit || script.write_limit) extensions.emplace_back("limits@openssh.com", "1");
  server.hello(extensions);
  for (;;) {
    // Blocks for the first request, then keeps adding more while the next one arrives within 10
    // ms.
    std::vector<SftpRequest> batch{server.next()};
    while (batch.back().type != 0 && server.waiting(10)) batch.push_back(server.next());
    std::size_t reads = 0;
    for (const SftpRequest& r : batch) {
      switch (r.type) {
        // An ended link can only be the batch's last element, so the requests before it have been
        // handled by now.
        case 0: return;
        case 3: server.send(handle_answer(r.id, "h")); break;  // OPEN
        case 5: {                                              // READ
          ++reads;
          script.reads.emplace_back(r.offset(), r.length());
          const auto bytes = script.answer(r.offset(), r.length());
          server.send(bytes ? data_answer(r.id, *bytes) : status(r.id, 1, "End of file"));
          break;
        }
        case 6: {  // WRITE
          const std::string data = r.data();
          // Grows the buffer only when needed, so WRITEs may come in any order: 4 bytes at offset
          // 8 make it 12 long, and a later WRITE at 0 fills the front.
          if (script.written.size() < r.offset() + data.size()) script.written.resize(r.offset() + data.size());
          script.written.replace(r.offset(), data.size(), data);
          script.largest_write = std::max(script.largest_write, data.size());
          server.send(status(r.id, 0));
          break;
        }
        case 200:  // EXTENDED: limits@openssh.com or fsync@openssh.com
          if (r.first() == "limits@openssh.com") {
            // An unset limit goes out as 0, which in this extension means that the server states
            // none.
            server.send(packet(201, u32(r.id) + u64(256 * 1024) + u64(script.read_limit.value_or(0)) +
                                        u64(script.write_limit.value_or(0)) + u64(0)));
          } else {
            server.send(status(r.id, 0));
          }
          break;
        default: server.send(status(r.id, 0)); break;  // CLOSE and the rest
      }
    }
    script.most_reads_waiting = std::max(script.most_reads_waiting, reads);
  }
}

}  // namespace korvalin::testing
