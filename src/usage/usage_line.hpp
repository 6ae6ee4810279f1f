#pragma once
// One log line read as far as the dedupe step: the fields that decide whether and how the line counts.
#include <optional>
#include <string>
#include <string_view>

#include "usage/instant.hpp"
#include "usage/prices.hpp"

namespace korvalin::usage {

struct UsageLine {
  std::string key;     // message id ":" request id; empty when both are empty (never deduplicated)
  TokenCounts counts;  // 0 for every count that is not a non-negative whole JSON number within 64 bits
  double cost = 0.0;   // of `counts` at the model's prices; 0 when every count is 0
};

// Reads one trimmed line: a single JSON object with at least one member and nothing but JSON white space after
// it; a "timestamp" string at or after `cutoff`; a message (the "message" member whatever its type, else the line
// itself) that is an object holding "usage". None when the line is skipped before its key is claimed. Duplicate
// keys: the last one counts. Nesting depth is bounded only by the line's length (no recursion below the usage
// object). `line` must be valid UTF-8.
std::optional<UsageLine> read_usage_line(std::string_view line, Instant cutoff);

}  // namespace korvalin::usage
