#pragma once
// The price table: US dollars per million tokens by model family.
#include <cstdint>
#include <string_view>

namespace korvalin::usage {

struct Prices {
  double input;
  double output;
  double cache_write;  // "cache_creation_input_tokens"
  double cache_read;   // "cache_read_input_tokens"
};

inline constexpr Prices kOpusPrices{15, 75, 18.75, 1.5};
inline constexpr Prices kHaikuPrices{0.8, 4, 1.0, 0.08};
inline constexpr Prices kDefaultPrices{3, 15, 3.75, 0.3};

// The family of a model name: its Unicode default lower-case form contains "opus", else "haiku", else the default.
const Prices& prices_for_model(std::string_view model);

struct TokenCounts {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t cache_read = 0;
};

// ((in·rIn + out·rOut) + cw·rCw) + cr·rCr with each rate = price / 1e6 in double: the grouping is part of the
// result, since doubles do not associate.
double cost_of(const TokenCounts& c, const Prices& p);

}  // namespace korvalin::usage
