#include "desktop/webhook.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "util/sys_error.hpp"

namespace korvalin::desktop {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Follows the response heads: the transfer stops at the end of the final head, so no body is ever read.
struct HeadWatch {
  long status = 0;
  bool location = false;
  bool final_head_done = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& watch = *static_cast<HeadWatch*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    watch.status = space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
    watch.location = false;
    return length;
  }
  if (starts_with_ignoring_case(line, "location:")) watch.location = true;
  if (line == "\r\n" || line == "\n") {
    const bool interim = watch.status >= 100 && watch.status < 200;
    const bool followed = watch.status >= 300 && watch.status < 400 && watch.location;
    if (interim || followed) return length;
    watch.final_head_done = true;
    return 0;  // ends the transfer here
  }
  return length;
}

// A body that arrives anyway (a redirect the client does not follow) also means the head is in.
std::size_t on_body(char*, std::size_t, std::size_t, void* user) {
  static_cast<HeadWatch*>(user)->final_head_done = true;
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool webhook_scheme_allowed(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

std::string webhook_body(const std::string& text) {
  // A sorted map writes its members in key order whatever the insertion order.
  nlohmann::json body = {{"content", text}, {"text", text}, {"message", text}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status post_webhook(const std::string& url, const std::string& text, std::chrono::milliseconds limit) {
  if (const int e = c_string_errno(url)) return err("webhook: " + os_error_text(e));
  global_init_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return err("webhook: cannot create an HTTP client");
  const std::string body = webhook_body(text);
  curl_slist* raw_headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // No "Expect: 100-continue": the body goes at once.
  if (raw_headers != nullptr) raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers);
  if (!headers) return err("webhook: out of memory");

  HeadWatch watch;
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // runs on pool threads: no SIGALRM for name resolution
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // A proxy's answer to CONNECT is no response of the server: the head watch must never see it, or it would end the
  // transfer there, before anything was posted.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &watch);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &watch);

  const CURLcode rc = curl_easy_perform(c);
  const bool answered = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && watch.final_head_done);
  if (!answered) return err("webhook: " + std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(rc)));

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) return err("webhook: no HTTP status in the answer");  // no server answered: nothing was posted
  if (status < 400) return ok_status();
  const char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  long redirects = 0;
  curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
  std::string message =
      "webhook: " + std::string(effective != nullptr ? effective : url) + ": status code " + std::to_string(status);
  if (redirects > 0) message += " (redirected from " + url + ")";
  return err(std::move(message));
}

}  // namespace korvalin::desktop
