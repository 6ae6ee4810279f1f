/*
 * Reads one HTTP request from each connection, records it and writes back the bytes the answer
 * callback returns. The reader collects input up to the blank line, splits the head into headers,
 * then waits for as many body bytes as Content-Length announces. The request is recorded before
 * the callback runs, so a client that has its answer can count on finding the request in
 * requests().
 */
#include "support/http_test_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace korvalin::testing {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Reads until `buf` holds at least `n` bytes; false when the peer closes first.
bool read_at_least(int fd, std::string& buf, std::size_t n) {
  // Each read takes what has arrived, up to 16 KiB, so buf may end up longer than n; callers cut
  // it by position.
  char chunk[16384];
  while (buf.size() < n) {
    const auto got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

std::optional<HttpRequest> read_request(int fd) {
  std::string buf;
  std::size_t head_end;
  // Asking for one byte more than is held forces a read of new data before the next search.
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!read_at_least(fd, buf, buf.size() + 1)) return std::nullopt;
  HttpRequest req;
  std::size_t pos = buf.find("\r\n");
  const std::string first = buf.substr(0, pos);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.find(' ', sp1 + 1);
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // pos stands on the line break before the next header. With "GET / HTTP/1.1" and "Host: a", pos
  // starts at 14, the header runs from 16 to 23, and 23 is head_end, which stops the loop.
  while (pos < head_end) {
    const auto next = buf.find("\r\n", pos + 2);
    const std::string line = buf.substr(pos + 2, next - pos - 2);
    pos = next;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    req.headers.emplace_back(line.substr(0, colon), value);
  }
  // Without a Content-Length the body is taken as empty.
  const std::size_t length = std::strtoull(req.header("content-length").value_or("0").c_str(), nullptr, 10);
  if (!read_at_least(fd, buf, head_end + 4 + length)) return std::nullopt;
  req.body = buf.substr(head_end + 4, length);
  return req;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return std::nullopt;
}

HttpTestServer::HttpTestServer(Answer answer, bool close_after_answer)
    : answer_(std::move(answer)),
      close_after_answer_(close_after_answer),
      tcp_(std::make_unique<TcpTestServer>([this](int fd) { serve(fd); })) {}

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(tcp_->port()) + path;
}

std::vector<HttpRequest> HttpTestServer::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

void HttpTestServer::serve(int fd) {
  auto req = read_request(fd);
  if (!req) return;
  {
    std::lock_guard lk(mu_);
    requests_.push_back(*req);
  }
  // Called without the lock, so the callback may itself call requests().
  const auto reply = answer_(*req);
  if (reply) write_all_fd(fd, *reply);
  if (reply && close_after_answer_) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  // Silent, or a head whose body never comes: hold the connection until the client drops it.
  read_until_eof(fd);
}

std::string http_response(int status, const std::vector<std::string>& extra_headers,
                          std::optional<std::size_t> head_only_length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const auto& h : extra_headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(head_only_length.value_or(0)) + "\r\n";
  if (!head_only_length) out += "Connection: close\r\n";
  return out + "\r\n";
}

}  // namespace korvalin::testing
