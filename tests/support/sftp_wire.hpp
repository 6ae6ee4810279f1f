#pragma once
// SFTP wire pieces for the scripted servers of tests: big-endian numbers, a length-prefixed string, a whole packet
// (length, type, body), and the answers tests send most.
#include <cstdint>
#include <optional>
#include <string>

namespace korvalin::testing {

inline std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string u64(std::uint64_t v) {
  return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v));
}
inline std::string str(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }
inline std::string packet(std::uint8_t type, const std::string& body) {
  return u32(static_cast<std::uint32_t>(body.size() + 1)) + static_cast<char>(type) + body;
}

inline std::string status(std::uint32_t id, std::uint32_t code, const std::string& message = "") {
  return packet(101, u32(id) + u32(code) + str(message) + str(""));
}
inline std::string handle_answer(std::uint32_t id, const std::string& handle) {
  return packet(102, u32(id) + str(handle));
}
inline std::string data_answer(std::uint32_t id, const std::string& data) { return packet(103, u32(id) + str(data)); }
// One entry of a NAME answer: name, long name, attributes with at most the permissions.
inline std::string name_entry(const std::string& name, std::optional<std::uint32_t> permissions) {
  return str(name) + str("") + (permissions ? u32(4) + u32(*permissions) : u32(0));
}

}  // namespace korvalin::testing
