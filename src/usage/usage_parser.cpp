/*
 * Runs log text through the candidate filter, read_usage_line and apply_usage_line.
 * add_usage_from_jsonl writes straight into the scan's keys and totals, while PendingLog keeps
 * both aside until commit.
 */
#include "usage/usage_parser.hpp"

#include <cstring>

namespace korvalin::usage {

bool may_hold_usage(std::string_view line) {
  return memmem(line.data(), line.size(), "usage", 5) != nullptr ||
         memmem(line.data(), line.size(), "\\u", 2) != nullptr;
}

void add_usage_from_jsonl(std::string_view text, Instant cutoff, DedupeSet& seen, UsageSummary& summary) {
  const auto claim = [&](std::string&& key) { return seen.insert(std::move(key)).second; };
  for_each_usage_candidate(text, [&](std::string_view line) {
    if (auto u = read_usage_line(line, cutoff)) apply_usage_line(std::move(*u), claim, summary);
  });
}

void PendingLog::add(std::string_view text, Instant cutoff) {
  for_each_usage_candidate(text, [&](std::string_view line) {
    if (auto u = read_usage_line(line, cutoff)) apply(std::move(*u));
  });
}

void PendingLog::apply(UsageLine&& line) {
  const auto claim = [&](std::string&& key) {
    // The scan's set is only read here; new keys go to claimed_, so an abandoned log leaves no
    // trace.
    if (seen_.count(key) != 0) return false;
    return claimed_.insert(std::move(key)).second;
  };
  apply_usage_line(std::move(line), claim, summary_);
}

void PendingLog::commit(DedupeSet& seen, UsageSummary& summary) && {
  seen.merge(claimed_);
  // Assigned, not added: summary_ started as a copy of the scan's totals, which must not have
  // changed since.
  summary = summary_;
}

}  // namespace korvalin::usage
