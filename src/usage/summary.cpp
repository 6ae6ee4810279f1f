/*
 * Turns a usage total into one JSON object by plain concatenation; nothing needs escaping because
 * the values are numbers and a boolean. The cost goes through cost_text, which takes the shortest
 * digits from std::to_chars, separates them from the exponent and lays them out again.
 */
#include "usage/summary.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace korvalin::usage {

std::string cost_text(double v) {
  if (!std::isfinite(v)) return "null";
  // Also catches negative zero, which therefore prints without a sign.
  if (v == 0) return "0.0";
  char buf[64];
  // Shortest round-trip digits in the form d[.ddd]e±xx.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc()) return "null";
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  // The copy into a std::string supplies the terminating NUL that atoi needs and a view lacks;
  // "+02" reads as 2.
  const int exp = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  if (exp >= -5 && exp <= 15) {
    if (exp < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else {
      // Digits before the point: 1.5e+03 has whole 4, so "15" is padded to 1500.0, while 1.234e+01
      // has whole 2 and splits into 12.34.
      const auto whole = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, whole);
        out += '.';
        out += digits.substr(whole);
      }
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exp));
  return out;
}

std::string usage_summary_to_json(const UsageSummary& s) {
  std::string out = "{\"input\":" + std::to_string(s.input);
  out += ",\"output\":" + std::to_string(s.output);
  out += ",\"cacheRead\":" + std::to_string(s.cacheRead);
  out += ",\"cacheWrite\":" + std::to_string(s.cacheWrite);
  out += ",\"costUsd\":" + cost_text(s.costUsd);
  out += ",\"messages\":" + std::to_string(s.messages);
  out += s.found ? ",\"found\":true}" : ",\"found\":false}";
  return out;
}

}  // namespace korvalin::usage
