// The session commands: each one's name, mode and argument reading, next to the bodies it calls. The wire names
// say "ssh" for every session, local shells included.
#include "session/commands.hpp"

namespace korvalin::session {
namespace {

Task send_input_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<SessionManager>();
  KV_CO_ARG(sid, a.text("sessionId"));
  KV_CO_ARG(b64, a.text("b64"));
  co_return co_await send_input(app->handle, std::move(manager), std::move(sid), std::move(b64));
}

Task resize_terminal_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<SessionManager>();
  KV_CO_ARG(sid, a.text("sessionId"));
  KV_CO_ARG(cols, a.u32("cols"));
  KV_CO_ARG(rows, a.u32("rows"));
  co_return co_await resize_terminal(app->handle, std::move(manager), std::move(sid), cols, rows);
}

Task close_session_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<SessionManager>();
  KV_CO_ARG(sid, a.text("sessionId"));
  co_return co_await close_session(app->handle, std::move(manager), std::move(sid));
}

Outcome session_ack_call(const Args& a, AppCore& app) {
  KV_ARG(sid, a.text("sessionId"));
  KV_ARG(bytes, a.u64("bytes"));
  auto manager = app.state.get<SessionManager>();
  if (!manager) return ok_null();
  return session_ack(*manager, sid, bytes);
}

constexpr CommandEntry kEntries[] = {
    CommandEntry::asynchronous("ssh_send", &send_input_call),
    CommandEntry::asynchronous("ssh_resize", &resize_terminal_call),
    CommandEntry::asynchronous("ssh_disconnect", &close_session_call),
    // Output flow control: the page acknowledges session output its terminal has taken.
    CommandEntry::synchronous("session_ack", &session_ack_call),
};

}  // namespace

CommandTable command_entries() { return kEntries; }

}  // namespace korvalin::session
