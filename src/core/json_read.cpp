/*
 * Converts JSON values to C++ types and builds the error texts for values that do not fit. Each
 * reader tests the stored type before it extracts anything, so a mismatch becomes an error Result
 * instead of a library exception. Type errors run through describe_found, which renders the
 * offending value, and invalid_type_text, which joins it to the expected type: a null read as text
 * gives "invalid type: null, expected a string". The functions share no state.
 */
#include "core/json_read.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace korvalin::json_read {

std::string escape_for_message(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // would pass the control test below; as it is, UTF-8 sequences are copied through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Fixed notation has no exponent, so the largest doubles take 309 digits and the smallest over
  // 320 characters; a smaller buffer would cut them off. The value 3 prints as "3.0" and 1e21 as a
  // 1 with 21 zeros and ".0".
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string describe_found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string \"" + escape_for_message(v.get_ref<const std::string&>()) + "\"";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // Kept apart from the signed case: read as int64, 18446744073709551615 would print as -1.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::null: return "null";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_type(const Json& found, std::string_view expected) {
  return invalid_type_text(describe_found(found), expected);
}
std::string invalid_value_integer(std::string_view n, std::string_view expected) {
  return "invalid value: integer `" + std::string(n) + "`, expected " + std::string(expected);
}
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
std::string too_many_elements(std::size_t n) {
  return "invalid length " + std::to_string(n) + ", expected fewer elements in array";
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return err(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {
Result<std::uint64_t> read_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
  // The unsigned test must come first, since is_number_integer is also true for unsigned values
  // and the int64 read would turn those above its maximum negative. The signed branch still
  // accepts non-negative numbers, because a Json built from a signed C++ integer is stored that
  // way. A float is refused even when whole: 1.0 gives "invalid type: floating point `1.0`,
  // expected u16".
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return err(invalid_value_integer(std::to_string(n), name));
    return n;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return err(invalid_value_integer(std::to_string(n), name));
    return static_cast<std::uint64_t>(n);
  }
  return err(invalid_type(v, name));
}
}  // namespace

Result<std::uint16_t> read_u16(const Json& v) {
  auto r = read_unsigned(v, 0xFFFF, "u16");
  if (!r) return std::move(r).take_error();
  return static_cast<std::uint16_t>(*r);
}

Result<std::uint32_t> read_u32(const Json& v) {
  auto r = read_unsigned(v, 0xFFFFFFFFu, "u32");
  if (!r) return std::move(r).take_error();
  return static_cast<std::uint32_t>(*r);
}

Result<std::uint64_t> read_u64(const Json& v) {
  // The limit is the type's own maximum, so among integers only negative ones are refused.
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<float> read_f32(const Json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Out-of-range doubles become infinities rather than undefined behaviour.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
      return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
  }
  // Unsigned before signed here as well, for the same reason as in read_unsigned.
  if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<float>(v.get<std::int64_t>());
  return err(invalid_type(v, "f32"));
}

Result<std::vector<std::string>> read_string_list(const Json& v) {
  if (!v.is_array()) return err(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // One bad element fails the whole list; the message describes that element but not its index.
    if (!e.is_string()) return err(invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace korvalin::json_read
