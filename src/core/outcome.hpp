#pragma once
// What a command body gives back, and the one-shot channel its reply travels on.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace korvalin {

using Json = nlohmann::json;             // parsed input: object members in ascending byte order of their keys
using OutJson = nlohmann::ordered_json;  // replies and payloads: members in the order they are written

// A command's result: a JSON value on success, an error text on failure.
using Outcome = Result<OutJson>;

inline Outcome ok_null() { return OutJson(nullptr); }

// A success whose JSON text the body wrote itself, for forms the JSON library does not write (number layouts).
// `text` must be one complete JSON value; it is sent as it is. Only as a whole reply: nested inside another value
// it would be written as a byte array.
OutJson raw_json(std::string text);

// JSON text of a value; invalid UTF-8 inside strings is replaced, never thrown. A `raw_json` value gives its text.
std::string to_json_text(const OutJson& value);

// The wrapper around every refused argument.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);

// A reply as the shell carries it: success with a JSON text, or failure with an error text.
struct Reply {
  bool ok = false;
  std::string json;   // success: the JSON text of the value
  std::string error;  // failure: the error text
};

// Accepts exactly one reply. One that was never used answers with a failure when it is destroyed, so every call
// gets its one reply even when a body ends abnormally.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void reply(const Outcome& outcome);
  void reject(std::string error);

 private:
  void send(Reply r);
  Sink sink_;
};

}  // namespace korvalin
