#pragma once
// The two events every session producer sends to the page: its output ("ssh-data") and its end ("ssh-closed").
// Any thread may call them; a failed emit is ignored and never repeated.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"

namespace korvalin::session {

// {"sessionId", "b64"}: output bytes as standard Base64 with "=" padding.
struct DataPayload {
  std::string sessionId;
  std::string b64;
  std::string to_json_text() const;
};

// Why a session ended, as the producer saw it first.
enum class EndReason {
  Eof,           // "eof": the program's output ended
  Closed,        // "closed": the terminal or channel closed, or the connection went
  Disconnected,  // "disconnected": the session was asked to end (a queued Close), or its queue ended
};
// The reason's text in "ssh-closed".
std::string_view wire_text(EndReason reason);

// {"sessionId", "reason"}.
struct ClosedPayload {
  std::string sessionId;
  EndReason reason = EndReason::Closed;
  std::string to_json_text() const;
};

inline constexpr std::string_view kDataEvent = "ssh-data";
inline constexpr std::string_view kClosedEvent = "ssh-closed";

// One call, one event: nothing is batched, split or merged.
void emit_data(AppHandle& app, std::string_view session_id, std::span<const std::uint8_t> bytes);
void emit_closed(AppHandle& app, std::string_view session_id, EndReason reason);

}  // namespace korvalin::session
