#pragma once
// The reader messages shared by every argument and record reader, so a refusal reads the same wherever it comes
// from: "invalid type: {found}, expected {expected}", "invalid value: integer `{n}`, expected u16",
// "missing field `{key}`", "invalid length {n}, expected {what}", "invalid length {n}, expected fewer elements in
// array", "duplicate field `{key}`".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace korvalin::json_read {

using Json = nlohmann::json;  // input values: objects iterate in ascending byte order of their keys

// What a value is, as the messages name it: string "…", boolean `true`, integer `5`, floating point `80.5`, null,
// sequence, map.
std::string describe_found(const Json& value);

// Escapes a text as the messages quote it ("\n", "\u{1b}" …), without the surrounding quotes.
std::string escape_for_message(std::string_view text);

// Shortest round-trip text of a double in fixed notation, with ".0" when it has no fraction.
std::string float_text(double value);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_type_text(std::string_view found_description, std::string_view expected);
std::string invalid_value_integer(std::string_view integer_text, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string too_many_elements(std::size_t length);

// Value readers; the error is the message alone.
Result<std::string> read_string(const Json& v);
Result<bool> read_bool(const Json& v);
Result<std::uint16_t> read_u16(const Json& v);
Result<std::uint32_t> read_u32(const Json& v);
Result<std::uint64_t> read_u64(const Json& v);
Result<float> read_f32(const Json& v);
// An array whose elements are all strings.
Result<std::vector<std::string>> read_string_list(const Json& v);

}  // namespace korvalin::json_read
