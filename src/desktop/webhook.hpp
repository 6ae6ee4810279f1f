#pragma once
// Alert posts to a user-given webhook: one JSON POST per call, over http or https only.
#include <chrono>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvalin::desktop {

inline constexpr std::chrono::milliseconds kWebhookTimeLimit{10000};

// Whether the URL starts with "https://" or "http://", byte for byte.
bool webhook_scheme_allowed(std::string_view url);

// {"content":text,"message":text,"text":text}: keys sorted, compact, UTF-8 unescaped.
std::string webhook_body(const std::string& text);

// Blocking: POSTs the body to `url` within `limit` (the whole exchange, redirects included), through the proxy the
// environment names (https_proxy, http_proxy, no_proxy), if any. The final server's status decides: below 400 is
// success and the body is never read; 400 and above fail with "webhook: {url}: status code {n}" plus
// " (redirected from {first url})" after a redirect; no status at all fails with "webhook: no HTTP status in the
// answer" (a proxy's answer to CONNECT is never taken for the server's); any other failure is "webhook: " and the
// client's text.
Status post_webhook(const std::string& url, const std::string& text,
                    std::chrono::milliseconds limit = kWebhookTimeLimit);

}  // namespace korvalin::desktop
