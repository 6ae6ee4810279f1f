#include "usage/prices.hpp"

#include <string>

#include <unicode/ucasemap.h>

namespace korvalin::usage {
namespace {

// Unicode default lower-case mapping (full, root locale). ASCII text maps byte for byte.
std::string lower_case(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string out(text);
  if (ascii) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) return out;
  out.resize(text.size() * 3 + 16);
  status = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                   static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
  }
  ucasemap_close(map);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

const Prices& prices_for_model(std::string_view model) {
  const std::string lower = lower_case(model);
  if (lower.find("opus") != std::string::npos) return kOpusPrices;
  if (lower.find("haiku") != std::string::npos) return kHaikuPrices;
  return kDefaultPrices;
}

double cost_of(const TokenCounts& c, const Prices& p) {
  const double in = static_cast<double>(c.input) * (p.input / 1e6);
  const double out = static_cast<double>(c.output) * (p.output / 1e6);
  const double cw = static_cast<double>(c.cache_write) * (p.cache_write / 1e6);
  const double cr = static_cast<double>(c.cache_read) * (p.cache_read / 1e6);
  return ((in + out) + cw) + cr;
}

}  // namespace korvalin::usage
