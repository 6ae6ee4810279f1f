// UTF-8 validation, lossy decoding and White_Space trimming, each against ICU: the same verdict on validity, the
// same replacement of each maximal invalid subpart, and the same trimmed text.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <string>

#include "fuzz_support.hpp"
#include "util/utf8.hpp"

using namespace korvalin;

namespace {

// The text as UTF-16 and back through ICU, each ill-formed part replaced by U+FFFD; `valid` tells whether none was.
std::string icu_round_trip(std::string_view text, bool& valid) {
  const auto length = static_cast<int32_t>(text.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  int32_t replaced = 0;
  u_strFromUTF8WithSub(nullptr, 0, &units, text.data(), length, 0xFFFD, &replaced, &status);
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), units, &units, text.data(), length, 0xFFFD, &replaced, &status);
  fuzz::require(U_SUCCESS(status), "ICU cannot convert the text");
  valid = replaced == 0;
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &bytes, wide.data(), units, &status);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), bytes, &bytes, wide.data(), units, &status);
  fuzz::require(U_SUCCESS(status), "ICU cannot convert the text back");
  return out;
}

// Valid UTF-8 without its leading, or trailing, White_Space characters by ICU's property table.
std::string_view icu_trim_start(std::string_view text) {
  const auto length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(text.data(), next, length, c);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    start = next;
  }
  return text.substr(static_cast<std::size_t>(start));
}

std::string_view icu_trim_end(std::string_view text) {
  auto end = static_cast<int32_t>(text.size());
  while (end > 0) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(text.data(), 0, previous, c);
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = previous;
  }
  return text.substr(0, static_cast<std::size_t>(end));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  bool valid = false;
  const std::string reference = icu_round_trip(text, valid);
  fuzz::require(is_valid_utf8(text) == valid, "validity differs from ICU");
  const std::string lossy = utf8_lossy(text);
  fuzz::require(lossy == reference, "replacement differs from ICU");
  fuzz::require(is_valid_utf8(lossy), "the lossy text is not valid");
  fuzz::require(trim_white_space_start(lossy) == icu_trim_start(lossy), "trimming the start differs from ICU");
  fuzz::require(trim_white_space_end(lossy) == icu_trim_end(lossy), "trimming the end differs from ICU");
  fuzz::require(trim_white_space(lossy) == icu_trim_end(icu_trim_start(lossy)), "trimming differs from ICU");
  (void)trim_white_space(text);  // defined for valid text only, but must stay within the input
  return 0;
}
