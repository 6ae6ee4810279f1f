/*
 * Turns command results into JSON text and delivers them through a one-shot sink. Pre-written JSON
 * travels as a byte value with a subtype mark, which to_json_text recognises and hands back
 * unchanged. A Responder empties its sink before calling it, so a second reply or reject does
 * nothing.
 */
#include "core/outcome.hpp"

#include <cstdint>

namespace korvalin {

namespace {
// Marks a byte value as pre-written JSON text; replies never carry byte values otherwise.
constexpr std::uint64_t kRawJsonSubtype = 0x4A;
}  // namespace

OutJson raw_json(std::string text) {
  return OutJson::binary(OutJson::binary_t::container_type(text.begin(), text.end()), kRawJsonSubtype);
}

std::string to_json_text(const OutJson& value) {
  if (value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype) {
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  return value.dump(-1, ' ', false, OutJson::error_handler_t::replace);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += message;
  return s;
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call behind the old sink is still waiting, so it gets its failure before the sink is
    // replaced.
    if (sink_) send(Reply{false, {}, "command ended without a reply"});
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) send(Reply{false, {}, "command ended without a reply"});
}

void Responder::send(Reply r) {
  auto sink = std::move(sink_);
  // A moved-from std::function has an unspecified state; only this assignment makes later checks
  // see the responder as used.
  sink_ = nullptr;
  try {
    sink(std::move(r));
  } catch (...) {
    // A reply that cannot be delivered has nowhere else to go.
  }
}

void Responder::reply(const Outcome& outcome) {
  if (!sink_) return;
  if (!outcome.ok()) {
    send(Reply{false, {}, outcome.error()});
    return;
  }
  std::string text;
  // The text is built before send, while the sink is still there to carry a failure.
  try {
    text = to_json_text(outcome.value());
  } catch (const std::exception& e) {
    send(Reply{false, {}, e.what()});
    return;
  }
  send(Reply{true, std::move(text), {}});
}

void Responder::reject(std::string error) {
  if (!sink_) return;
  send(Reply{false, {}, std::move(error)});
}

}  // namespace korvalin
