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

// Blocking: POSTs the body to `url` within `limit` (the whole exchange, redirects included). A response below 400
// is success and its body is never read; 400 and above fail with "webhook: {url}: status code {n}" plus
// " (redirected from {first url})" after a redirect; any other failure is "webhook: " and the client's text.
Status post_webhook(const std::string& url, const std::string& text,
                    std::chrono::milliseconds limit = kWebhookTimeLimit);

}  // namespace korvalin::desktop
