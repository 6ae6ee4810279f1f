#pragma once
// Instants in UTC to the nanosecond, over the whole range of four-digit years, and the date-time reader of log
// timestamps.
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvalin::usage {

// Seconds since 1970-01-01T00:00:00Z and the nanoseconds within that second. Compared as a pair, so no range of
// years can overflow. A leap second (hh:mm:60) keeps the seconds of :59 and carries 1,000,000,000 or more
// nanoseconds, so it orders after :59 and before the next minute.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads a defaulted <=>
  auto operator<=>(const Instant&) const = default;
};

// Reads an RFC 3339 date-time: full date, "T", time with an optional fraction (digits past the ninth ignored), and
// an offset "Z" or "+hh:mm"/"-hh:mm". RFC 3339 allows "t" and "z" in lower case; nothing else is relaxed. None when
// the text is not in that form or the date or time does not exist.
std::optional<Instant> read_rfc3339(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

Instant instant_of(std::chrono::system_clock::time_point t);

// The usage window's start: exactly one day before `now`.
Instant cutoff_before(Instant now);

}  // namespace korvalin::usage
