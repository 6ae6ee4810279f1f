/*
 * Converts between bytes and Base64 text in groups of three bytes and four symbols, each packed
 * into the low 24 bits of an integer. Encoding indexes kAlphabet; decoding uses kTable, its
 * inverse built at compile time. The decoder checks symbols and length before it decodes anything,
 * so its main loop needs no error test and only the last partial group can still fail.
 */
#include "util/base64.hpp"

#include <array>

namespace korvalin {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  // -1 marks bytes outside the alphabet, which is why the element type is signed.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.resize((in.size() + 2) / 3 * 4);
  std::size_t o = 0, i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(n >> 18) & 63];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = kAlphabet[(n >> 6) & 63];
    out[o++] = kAlphabet[n & 63];
  }
  const std::size_t rest = in.size() - i;
  // One byte left makes two symbols and "==", two make three and "="; the absent bits are zero.
  // "M" (0x4D) splits into 19 and 16, giving "TQ==".
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{in[i]} << 16;
    if (rest == 2) n |= std::uint32_t{in[i + 1]} << 8;
    out[o++] = kAlphabet[(n >> 18) & 63];
    out[o++] = kAlphabet[(n >> 12) & 63];
    out[o++] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Count trailing padding; everything before it must be alphabet symbols.
  std::size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  const std::size_t body = text.size() - pad;
  for (std::size_t i = 0; i < body; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kTable[c] < 0) {
      // At most two trailing "=" were counted as padding, so one found here is misplaced or a
      // third: "A===" fails at offset 1.
      if (c == '=') return err("Invalid padding");
      return err("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    }
  }
  // "TQ" is reported as bad padding, "QUJDR" as bad length 5.
  if (text.size() % 4 != 0) {
    // A last group of two or three symbols lacks its padding; a lone last symbol can never be valid.
    if (pad > 0 || body % 4 != 1) return err("Invalid padding");
    return err("Invalid input length: " + std::to_string(text.size()));
  }
  if (pad > 0 && body % 4 < 2) return err("Invalid padding");

  std::vector<std::uint8_t> out;
  out.reserve(body / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= body; i += 4) {
    const std::uint32_t n = (std::uint32_t(kTable[static_cast<unsigned char>(text[i])]) << 18) |
                            (std::uint32_t(kTable[static_cast<unsigned char>(text[i + 1])]) << 12) |
                            (std::uint32_t(kTable[static_cast<unsigned char>(text[i + 2])]) << 6) |
                            std::uint32_t(kTable[static_cast<unsigned char>(text[i + 3])]);
    // The casts keep the low eight bits, so no mask is needed.
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  const std::size_t rest = body - i;  // 0, 2 or 3
  if (rest > 0) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < rest; ++k)
      n |= std::uint32_t(kTable[static_cast<unsigned char>(text[i + k])]) << (18 - 6 * k);
    // The bits below the last whole byte must be zero, or two texts would decode to the same bytes.
    const std::uint32_t unused = rest == 2 ? (n & 0xFFFF) : (n & 0xFF);
    if (unused != 0) {
      const std::size_t last = i + rest - 1;
      return err("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                 std::to_string(last) + ".");
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (rest == 3) out.push_back(static_cast<std::uint8_t>(n >> 8));
  }
  return out;
}

}  // namespace korvalin
