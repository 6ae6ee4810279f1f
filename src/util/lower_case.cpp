/*
 * Lower-cases through ICU with one case map per thread, opened on first use. The first attempt has
 * a little more room than the input; on overflow ICU returns the length it needs, and the second
 * attempt uses that. Failures give back the input unchanged.
 */
#include "util/lower_case.hpp"

#include <unicode/ucasemap.h>

#include <memory>

namespace korvalin {
namespace {

struct CaseMapClose {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

}  // namespace

std::string to_lower_full(std::string_view utf8) {
  if (utf8.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no Turkish, Lithuanian or other language rules.
  thread_local std::unique_ptr<UCaseMap, CaseMapClose> map(ucasemap_open("", 0, &status));
  if (!map) return std::string(utf8);
  std::string out(utf8.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU calls do nothing when the status already holds a failure, so the overflow must be
    // cleared before retrying.
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                           static_cast<int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(utf8);
}

}  // namespace korvalin
