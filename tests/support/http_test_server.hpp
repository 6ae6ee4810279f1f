#pragma once
// A loopback HTTP/1.1 sink for webhook tests: one request per connection, recorded whole; the test decides the
// answer, or that there is none (a silent receiver that holds the connection until the client gives up). It also
// stands for a proxy: a CONNECT request is recorded like any other, and `close_after_answer` ends the connection
// right after the answer (a tunnel that leads nowhere).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/tcp_test_server.hpp"

namespace korvalin::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  // The first header of that name (ASCII case ignored), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpTestServer {
 public:
  // The raw bytes to answer with, or nothing to stay silent until the client closes.
  using Answer = std::function<std::optional<std::string>(const HttpRequest&)>;

  explicit HttpTestServer(Answer answer, bool close_after_answer = false);
  std::string url(const std::string& path = "/") const;
  std::vector<HttpRequest> requests() const;

 private:
  void serve(int fd);

  Answer answer_;
  bool close_after_answer_;
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
  std::unique_ptr<TcpTestServer> tcp_;  // last: stopped before the rest goes
};

// A complete response with an empty body, or with `head_only_length` announced but never sent.
std::string http_response(int status, const std::vector<std::string>& extra_headers = {},
                          std::optional<std::size_t> head_only_length = std::nullopt);

}  // namespace korvalin::testing
