/*
 * Picks the price row for a model name and turns token counts into dollars, with no state kept
 * between calls.
 */
#include "usage/prices.hpp"

#include <string>

#include "util/lower_case.hpp"

namespace korvalin::usage {

const Prices& prices_for_model(std::string_view model) {
  // ASCII names (nearly all) lower-case byte for byte; anything else goes through the full Unicode mapping.
  bool ascii = true;
  for (char c : model) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lower;
  if (ascii) {
    lower.assign(model);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  } else {
    lower = to_lower_full(model);
  }
  // "opus" is looked for first, so a name holding both words gets the opus row; an empty name gets
  // the default.
  if (lower.find("opus") != std::string::npos) return kOpusPrices;
  if (lower.find("haiku") != std::string::npos) return kHaikuPrices;
  return kDefaultPrices;
}

double cost_of(const TokenCounts& c, const Prices& p) {
  // With the default row, 2,000,000 input and 100,000 output tokens give about 6 + 1.5 = 7.5
  // dollars.
  const double in = static_cast<double>(c.input) * (p.input / 1e6);
  const double out = static_cast<double>(c.output) * (p.output / 1e6);
  const double cw = static_cast<double>(c.cache_write) * (p.cache_write / 1e6);
  const double cr = static_cast<double>(c.cache_read) * (p.cache_read / 1e6);
  return ((in + out) + cw) + cr;
}

}  // namespace korvalin::usage
