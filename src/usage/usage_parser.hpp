#pragma once
// Adds the usage lines of a log text to a scan's summary, each message counted once per scan.
#include <string>
#include <string_view>
#include <unordered_set>

#include "usage/instant.hpp"
#include "usage/summary.hpp"
#include "usage/usage_line.hpp"

namespace korvalin::usage {

// The message keys a scan has claimed; shared by every log of one scan.
using DedupeSet = std::unordered_set<std::string>;

// Lines are cut at LF (a CR right before the LF goes with it; any other CR stays); the text after the last LF is a
// line too. Each line is trimmed of Unicode White_Space and, if anything is left, read with `read_usage_line`. A
// key already claimed skips the line; a line claims its key even when all its counts are 0 (and then adds nothing).
// `text` must be valid UTF-8. Never fails: a line that does not qualify adds nothing.
void add_usage_from_jsonl(std::string_view text, Instant cutoff, DedupeSet& seen, UsageSummary& summary);

// Whether a trimmed line may hold a usage member. Exact: without "usage" or a "\u" escape among its bytes no key of
// the line can read "usage", and such a line has no effect, so it need not be parsed.
bool may_hold_usage(std::string_view line);

// The contribution of one log read in pieces, held apart from the scan's totals until the whole log is known to be
// good (a log with any invalid UTF-8 counts nothing). Lines are applied in order to a copy of the scan's summary, so
// the totals are exactly those of reading the log in one piece.
class PendingLog {
 public:
  PendingLog(const DedupeSet& seen, const UsageSummary& summary) : seen_(seen), summary_(summary) {}

  // `text` holds whole lines: it ends with LF, or it is the log's last piece.
  void add(std::string_view text, Instant cutoff);
  // A line read elsewhere (in the log's order).
  void apply(UsageLine&& line);

  // Hands the log's contribution to the scan.
  void commit(DedupeSet& seen, UsageSummary& summary) &&;

 private:
  const DedupeSet& seen_;
  DedupeSet claimed_;  // keys first claimed by this log
  UsageSummary summary_;
};

// Applies one read line to a summary; `claim(key)` answers whether the key was new (and claims it).
template <class Claim>
void apply_usage_line(UsageLine&& line, Claim&& claim, UsageSummary& s) {
  if (!line.key.empty() && !claim(std::move(line.key))) return;
  const TokenCounts& c = line.counts;
  if (c.input + c.output + c.cache_write + c.cache_read == 0) return;
  s.input += c.input;
  s.output += c.output;
  s.cacheWrite += c.cache_write;
  s.cacheRead += c.cache_read;
  s.costUsd += line.cost;
  s.messages += 1;
}

// Calls `f(line)` for each trimmed, non-empty line of `text` that may hold usage.
template <class F>
void for_each_usage_candidate(std::string_view text, F&& f);

}  // namespace korvalin::usage

#include "usage/usage_parser_impl.hpp"
