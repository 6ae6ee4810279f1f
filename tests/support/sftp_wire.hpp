#pragma once
// SFTP wire pieces for the scripted servers of tests: a big-endian u32, a length-prefixed string, a whole packet
// (length, type, body).
#include <cstdint>
#include <string>

namespace korvalin::testing {

inline std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string str(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }
inline std::string packet(std::uint8_t type, const std::string& body) {
  return u32(static_cast<std::uint32_t>(body.size() + 1)) + static_cast<char>(type) + body;
}

}  // namespace korvalin::testing
