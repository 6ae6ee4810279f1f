#pragma once
// The totals of one usage scan and their reply form.
#include <cstdint>
#include <string>

namespace korvalin::usage {

struct UsageSummary {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cacheRead = 0;
  std::uint64_t cacheWrite = 0;
  double costUsd = 0.0;
  std::uint64_t messages = 0;
  bool found = false;
  bool operator==(const UsageSummary&) const = default;
};

// Compact JSON with the members in field order; `costUsd` as `cost_text` writes it.
std::string usage_summary_to_json(const UsageSummary& s);

// The fewest significant digits that read back as `v`, with e the decimal exponent of the first one: 0.0 for zero;
// plain notation for e in -5..15 (".0" after a whole number); else d[.ddd]e±x without leading zeros in x; null when
// not finite. (The JSON library writes 1e+15 and 1.5e-05 where this form needs 1000000000000000.0 and 0.000015.)
std::string cost_text(double v);

}  // namespace korvalin::usage
