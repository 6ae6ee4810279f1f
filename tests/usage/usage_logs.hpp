#pragma once
// What the usage suites write into agent logs: a usage line, and a UTC time stamp in a given strftime form.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace korvalin::usage {

inline std::string log_line(std::uint64_t input, const std::string& id = "",
                            const std::string& ts = "2025-06-01T12:00:00Z") {
  std::string s = R"({"timestamp":")" + ts + R"(","message":{)";
  if (!id.empty()) s += R"("id":")" + id + R"(",)";
  return s + R"("usage":{"input_tokens":)" + std::to_string(input) + "}}}\n";
}

inline std::string utc_stamp(std::chrono::system_clock::time_point t, const char* format) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace korvalin::usage
