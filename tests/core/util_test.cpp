/*
 * Checks the small text helpers one by one against tables of input and expected output: base64,
 * UUIDs, UTF-8 repair and trimming, lower-casing, system error texts and the wording of JSON type
 * errors. The cases share no state and can run in any order. Several tables compare whole
 * messages, so their wording is part of what is fixed here.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/json_read.hpp"
#include "util/base64.hpp"
#include "util/lower_case.hpp"
#include "util/sys_error.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace korvalin {
namespace {

// The last row needs its explicit length 3, or the string would stop at the zero byte. Its bits
// split into 62, 63, 60 and 0, which gives "+/8A" and so covers the two symbols that are not
// letters or digits.
TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {std::string("\xfb\xff\x00", 3), "+/8A"}};
  for (const auto& [plain, b64] : cases) {
    EXPECT_EQ(base64_encode(plain), b64);
    auto d = base64_decode(b64);
    ASSERT_TRUE(d.ok()) << b64;
    EXPECT_EQ(std::string(d->begin(), d->end()), plain);
  }
}

// Lengths 0 to 199 cover all three remainders modulo 3, and so each form of padding. The fixed
// seed makes a failure repeatable.
TEST(Base64, RoundTripsRandomBytes) {
  std::mt19937 rng(7);
  for (int len = 0; len < 200; ++len) {
    std::vector<std::uint8_t> bytes(len);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    auto d = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, bytes);
  }
}

// Messages give the symbol as its character code and a zero-based offset: "!" is 33 at offset 4.
// In "Zh==" the h stands for 33, binary 100001, and its low four bits fall outside the single
// byte, so they must be zero; "Zg==" with 32 is the valid form. Five symbols are a length error
// because the one left over carries 6 bits, too few for a byte.
TEST(Base64, RefusesNonCanonicalOrMalformedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v!", "Invalid symbol 33, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9", "Invalid padding"},  // a last group without its "="
      {"Zg", "Invalid padding"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zh==", "Invalid last symbol 104, offset 1."},  // pad bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zg=", "Invalid padding"},
      {"Z===", "Invalid padding"},
      {"Zg==Zg==", "Invalid padding"},
      {"Zm9v-_", "Invalid symbol 45, offset 4."},  // URL-safe alphabet is not accepted
  };
  for (const auto& [in, msg] : cases) {
    auto d = base64_decode(in);
    ASSERT_FALSE(d.ok()) << in;
    EXPECT_EQ(d.error(), msg) << in;
  }
}

// xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx, lower-case hex, y one of 8 9 a b. Checked by hand: std::regex at -O1 under
// the sanitizers trips a false GCC 12 -Wmaybe-uninitialized inside libstdc++.
bool is_v4_form(const std::string& id) {
  // Must come first: the loop does not check the length, and the last line reads positions 14 and
  // 19 directly.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Position 14 is the version digit and 19 the first variant digit, whose top two bits must be
  // 10, which leaves 8, 9, a and b.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// The checker is tested first, on text that is empty, too long, of version 3, of variant c and in
// upper case. Without that, a checker that accepted everything would let the loop below pass.
TEST(Uuid, IsVersionFourLowerCaseAndUnique) {
  for (const char* bad : {"", "0123456789ab-cdef-4123-8123-0123456789ab", "01234567-89ab-3def-8123-0123456789ab",
                          "01234567-89ab-4def-c123-0123456789ab", "01234567-89AB-4def-8123-0123456789ab"})
    EXPECT_FALSE(is_v4_form(bad)) << bad;
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto id = new_uuid_v4();
    ASSERT_TRUE(is_v4_form(id)) << id;
    seen.insert(id);
  }
  // The set drops repeats, so a full 1000 means that no id came twice.
  EXPECT_EQ(seen.size(), 1000u);
}

// A sequence that is cut short but valid so far gives one replacement, as with E2 82. In ED A0 80
// the second byte can never follow ED, so each of the three bytes is replaced alone.
TEST(Utf8, ValidatesAndReplacesLossily) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xEC\x95\x88\xEB\x85\x95", "\xEC\x95\x88\xEB\x85\x95"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong NUL
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD"},                                              // truncated: one replacement
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& [in, out] : cases) {
    // in == out doubles as the expected validity: valid text comes back unchanged, and each
    // invalid row here changes.
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
    EXPECT_EQ(utf8_lossy(in), out);
  }
}

// Only the ends are trimmed, so the space between x and y stays.
TEST(Utf8, TrimsTheWhiteSpaceProperty) {
  EXPECT_EQ(trim_white_space("\xE2\x80\x80\xE2\x80\xA8 x y\t\xE2\x81\x9F"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space stays
  EXPECT_EQ(trim_white_space_start("  a "), "a ");
  EXPECT_EQ(trim_white_space_end("  a "), "  a");
  for (char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Near misses around the accepted ranges: 0x08 and 0x0E lie just outside 0x09 to 0x0D, and
  // 0x200B comes right after 0x200A.
  for (char32_t c : {0x08, 0x0E, 0x1F, 0x180E, 0x200B, 0xFEFF}) EXPECT_FALSE(is_white_space(c));
}

// The result can be longer than the input: İ takes two bytes and becomes three, so lower-casing in
// place would not work. Sigma depends on its position, with one form at the end of a word and
// another elsewhere.
TEST(LowerCase, FullMappingWithFinalSigmaAndNoLanguageRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"ABC xyz 09", "abc xyz 09"},
      {"\xC3\x89"
       "CLAIR",
       "\xC3\xA9"
       "clair"},                                 // Éclair
      {"\xC4\xB0x", "i\xCC\x87x"},               // İ: i and a combining dot above
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},  // ΟΣ: final sigma
      {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"},  // ΣΟ: small sigma
      {"I", "i"},                                // no Turkish dotless i
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},  // invalid bytes kept
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_lower_full(in), out) << in;
}

TEST(SysError, NamesTheMessageAndNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

TEST(JsonRead, DescribesWhatItFound) {
  using json_read::describe_found;
  using json_read::Json;
  const std::pair<const char*, std::string> cases[] = {
      {R"("a\"b\\c\nd\u0000\u001b")", R"(string "a\"b\\c\nd\0\u{1b}")"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"80.5", "floating point `80.5`"},
      {"22.0", "floating point `22.0`"},
      {"1e2", "floating point `100.0`"},
      {"0.1", "floating point `0.1`"},
      {"null", "null"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, desc] : cases) EXPECT_EQ(describe_found(Json::parse(text)), desc) << text;
}

TEST(JsonRead, RecordMessages) {
  EXPECT_EQ(json_read::missing_field("host"), "missing field `host`");
  EXPECT_EQ(json_read::invalid_length(2, "struct Forward with 3 elements"),
            "invalid length 2, expected struct Forward with 3 elements");
  EXPECT_EQ(json_read::too_many_elements(4), "invalid length 4, expected fewer elements in array");
  // 1e300 fits a double but is far above the float maximum of about 3.4e38. It is read as infinity
  // and not refused, so callers can receive a value that is not finite.
  EXPECT_EQ(json_read::read_f32(json_read::Json::parse("1e300")).value(), std::numeric_limits<float>::infinity());
}

}  // namespace
}  // namespace korvalin
