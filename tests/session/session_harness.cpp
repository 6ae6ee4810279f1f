/*
 * Sends session commands as JSON through the test dispatcher and reads their effects back from the
 * events that a recording handle collects. A command's failure comes from its reply, while output
 * and close reasons are rebuilt from the event list, filtered by session id. The output and close
 * waits run those same event filters as their condition, so waiting and inspecting agree on what
 * counts. Registration and process state are polled directly, with a sleep between checks.
 */
#include "session_harness.hpp"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/dispatch.hpp"
#include "util/base64.hpp"

namespace korvalin::testing {
namespace {

std::optional<Json> parse(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (...) {
    return std::nullopt;
  }
}

// Quotes and escapes the text, so an id such as q"id can be pasted into a hand-built JSON object.
std::string json_text(const std::string& s) { return Json(s).dump(); }

// The decoded blocks of the session's "ssh-data" events, in order; an empty block for one that does not decode.
std::vector<std::vector<std::uint8_t>> data_blocks(const Events& events, const std::string& id) {
  std::vector<std::vector<std::uint8_t>> blocks;
  for (const auto& e : events) {
    if (e.name != "ssh-data") continue;
    auto j = parse(e.payload);
    if (!j || (*j)["sessionId"] != id) continue;
    auto bytes = base64_decode((*j)["b64"].get<std::string>());
    blocks.push_back(bytes ? std::move(bytes).value() : std::vector<std::uint8_t>{});
  }
  return blocks;
}

}  // namespace

std::string output_of(const Events& events, const std::string& id) {
  std::string out;
  for (const auto& block : data_blocks(events, id)) out.append(block.begin(), block.end());
  return out;
}

std::vector<std::size_t> block_sizes(const Events& events, const std::string& id) {
  std::vector<std::size_t> sizes;
  for (const auto& block : data_blocks(events, id)) sizes.push_back(block.size());
  return sizes;
}

std::vector<std::string> closed_reasons(const Events& events, const std::string& id) {
  std::vector<std::string> reasons;
  for (const auto& e : events) {
    if (e.name != "ssh-closed") continue;
    auto j = parse(e.payload);
    if (j && (*j)["sessionId"] == id) reasons.push_back((*j)["reason"].get<std::string>());
  }
  return reasons;
}

// True also when the session has no close event. The order data, closed, data gives false; a
// second close does not matter.
bool closed_comes_last(const Events& events, const std::string& id) {
  bool closed = false;
  for (const auto& e : events) {
    auto j = parse(e.payload);
    // Events of every name are parsed here, not just the session ones, so a payload may be
    // something other than an object and must be skipped before the key lookup.
    if (!j || !j->is_object() || (*j)["sessionId"] != id) continue;
    if (e.name == "ssh-closed") closed = true;
    if (e.name == "ssh-data" && closed) return false;
  }
  return true;
}

// With tag "JOB=" and output "echo JOB=$! JOB=4321", the first hit has no digit after it and is
// passed over; the second gives 4321. Digits are read as far as the output goes, so wait for text
// beyond the number first.
std::optional<int> number_after(const std::string& output, const std::string& tag) {
  for (std::size_t at = output.find(tag); at != std::string::npos; at = output.find(tag, at + 1)) {
    std::size_t p = at + tag.size();
    std::size_t q = p;
    while (q < output.size() && std::isdigit(static_cast<unsigned char>(output[q]))) ++q;
    if (q > p) return std::stoi(output.substr(p, q - p));
  }
  return std::nullopt;
}

bool process_alive(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The line reads "pid (name) state ...", and the name may itself hold spaces or parentheses.
  // Searching from the right finds the real end of the name; the state letter is two characters
  // further on.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

bool wait_process_gone(int pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (process_alive(pid)) {
    // The deadline is checked after the process, so even a zero timeout gets one look.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The handle is built from app_, not from the moved-out parameter; this relies on app_ being
// declared before handle_.
SessionDriver::SessionDriver(std::shared_ptr<AppCore> app) : app_(std::move(app)), handle_(recording_handle(app_)) {}

// The params are pasted in unescaped and must already be valid JSON. A success leaves `error`
// untouched.
std::optional<std::string> SessionDriver::connect(const std::string& params_json, std::string* error) {
  const auto r = dispatch(app_, "local_connect", R"({"params":)" + params_json + "}");
  if (!r.reply.ok) {
    if (error) *error = r.reply.error;
    return std::nullopt;
  }
  return Json::parse(r.reply.json).get<std::string>();
}

std::string SessionDriver::type(const std::string& id, const std::string& text) {
  const auto r = dispatch(app_, "ssh_send",
                          R"({"sessionId":)" + json_text(id) + R"(,"b64":)" + json_text(base64_encode(text)) + "}");
  return r.reply.ok ? std::string() : r.reply.error;
}

// The signed 64-bit values are written out as given, so a negative or oversized number reaches the
// command unaltered.
std::string SessionDriver::resize(const std::string& id, std::int64_t cols, std::int64_t rows) {
  const auto r = dispatch(app_, "ssh_resize",
                          R"({"sessionId":)" + json_text(id) + R"(,"cols":)" + std::to_string(cols) + R"(,"rows":)" +
                              std::to_string(rows) + "}");
  return r.reply.ok ? std::string() : r.reply.error;
}

std::string SessionDriver::disconnect(const std::string& id) {
  const auto r = dispatch(app_, "ssh_disconnect", R"({"sessionId":)" + json_text(id) + "}");
  return r.reply.ok ? std::string() : r.reply.error;
}

bool SessionDriver::wait_output(const std::string& id, const std::string& needle, std::chrono::milliseconds timeout) {
  // The whole output is joined again at each check, so a needle split across two events is still
  // found.
  return handle_->wait_until([&](const Events& ev) { return output_of(ev, id).find(needle) != std::string::npos; },
                             timeout);
}

bool SessionDriver::wait_closed(const std::string& id, std::chrono::milliseconds timeout) {
  return handle_->wait_until([&](const Events& ev) { return !closed_reasons(ev, id).empty(); }, timeout);
}

bool SessionDriver::wait_unregistered(const std::string& id, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (manager().contains(id)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string SessionDriver::output(const std::string& id) const { return output_of(handle_->events(), id); }
std::vector<std::string> SessionDriver::reasons(const std::string& id) const {
  return closed_reasons(handle_->events(), id);
}
Events SessionDriver::events() const { return handle_->events(); }

session::SessionManager& SessionDriver::manager() const { return *app_->state.get<session::SessionManager>(); }

}  // namespace korvalin::testing
