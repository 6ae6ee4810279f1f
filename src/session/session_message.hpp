#pragma once
// One item of a terminal session's input queue, whatever the session's transport.
#include <cstdint>
#include <variant>
#include <vector>

namespace korvalin::session {

struct SessionMessage {
  // Bytes for the session's input, written unchanged.
  struct Data {
    std::vector<std::uint8_t> bytes;
  };
  // The new terminal size in character cells, unbounded; each transport applies it its own way.
  struct Resize {
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
  };
  // End the session.
  struct Close {};

  std::variant<Data, Resize, Close> value;
};

}  // namespace korvalin::session
