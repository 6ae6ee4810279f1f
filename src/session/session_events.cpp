#include "session/session_events.hpp"

#include <algorithm>
#include <array>

#include "core/outcome.hpp"
#include "util/base64.hpp"

namespace korvalin::session {
namespace {

std::string to_json_text_of(const OutJson& v) { return korvalin::to_json_text(v); }

bool is_base64_text(std::string_view s) {
  // One pass with a table: a set lookup per character (find_first_not_of) cost more than the encoding itself.
  static constexpr auto kAllowed = [] {
    std::array<bool, 256> t{};
    for (const char c : std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
      t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  return std::all_of(s.begin(), s.end(), [](char c) { return kAllowed[static_cast<unsigned char>(c)]; });
}

void emit_quietly(AppHandle& app, std::string_view event, std::string payload) {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {
    // A failed emit is dropped: the session carries on.
  }
}

}  // namespace

std::string DataPayload::to_json_text() const {
  // Runs once per block of terminal output: Base64 needs no escaping, so the large member is copied only once.
  if (!is_base64_text(b64)) return to_json_text_of(OutJson{{"sessionId", sessionId}, {"b64", b64}});
  const std::string id = to_json_text_of(OutJson(sessionId));
  std::string out;
  out.reserve(id.size() + b64.size() + 24);
  out += "{\"sessionId\":";
  out += id;
  out += ",\"b64\":\"";
  out += b64;
  out += "\"}";
  return out;
}

std::string_view wire_text(EndReason reason) {
  switch (reason) {
    case EndReason::Eof: return "eof";
    case EndReason::Closed: return "closed";
    case EndReason::Disconnected: return "disconnected";
  }
  return "closed";
}

std::string ClosedPayload::to_json_text() const {
  return to_json_text_of(OutJson{{"sessionId", sessionId}, {"reason", wire_text(reason)}});
}

void emit_data(AppHandle& app, std::string_view session_id, std::span<const std::uint8_t> bytes) {
  std::string payload;
  try {
    payload = DataPayload{std::string(session_id), base64_encode(bytes)}.to_json_text();
  } catch (...) {
    return;
  }
  emit_quietly(app, kDataEvent, std::move(payload));
}

void emit_closed(AppHandle& app, std::string_view session_id, EndReason reason) {
  std::string payload;
  try {
    payload = ClosedPayload{std::string(session_id), reason}.to_json_text();
  } catch (...) {
    return;
  }
  emit_quietly(app, kClosedEvent, std::move(payload));
}

}  // namespace korvalin::session
