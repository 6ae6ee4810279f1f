#pragma once
// Standard Base64 with "=" padding. Decoding is strict: canonical padding, zero pad bits, no white space.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace korvalin {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Errors read "Invalid symbol {}, offset {}.", "Invalid input length: {}", "Invalid last symbol {}, offset {}."
// or "Invalid padding" (the symbol as its byte value).
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace korvalin
