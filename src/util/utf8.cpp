/*
 * Validates, repairs and trims UTF-8, with decode_one as the shared decoder that also says how
 * many bytes to skip after an ill-formed sequence. Validation stops at the first such sequence,
 * utf8_lossy puts U+FFFD in its place, and trimming treats it as text and stops. The trim
 * functions return views into their input.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace korvalin {
namespace {

// Length of the valid sequence starting at s[i], or 0 with `bad` set to the length of the maximal invalid subpart.
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  // Bounds of the second byte. The narrower ones below refuse overlong forms (E0, F0), surrogates
  // (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes end here, as do C0 and C1, which could only start overlong forms.
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The k bytes before this one are skipped together, this one is not: in E2 82 41, bad is 2
      // and 41 is then read by itself.
      bad = k;
      return 0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

std::size_t last_char_start(std::string_view s) {
  // `s` must not be empty, or the subtraction wraps. If it holds continuation bytes only, the
  // result is 0.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // A set high bit means a non-ASCII byte within these eight; decode_one then advances one
      // character at a time before the fast loop is tried again.
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= s.size()) break;
    char32_t cp;
    std::size_t bad;
    const std::size_t n = decode_one(s, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t bad;
    const std::size_t n = decode_one(s, i, cp, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    std::size_t bad;
    const std::size_t n = decode_one(s, i, cp, bad);
    if (n == 0 || !is_white_space(cp)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_white_space_end(std::string_view s) {
  while (!s.empty()) {
    const std::size_t start = last_char_start(s);
    char32_t cp;
    std::size_t bad;
    const std::size_t n = decode_one(s, start, cp, bad);
    // The character must reach exactly to the end. For a space followed by a stray 0x80, n is 1
    // but two bytes remain, so nothing is trimmed.
    if (n != s.size() - start || !is_white_space(cp)) break;
    s = s.substr(0, start);
  }
  return s;
}

std::string_view trim_white_space(std::string_view s) { return trim_white_space_end(trim_white_space_start(s)); }

}  // namespace korvalin
