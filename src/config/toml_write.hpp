#pragma once
#include <string>

#include "config/records.hpp"

namespace korvalin::config {

// The whole servers.toml document: plain keys before tables, fields in declaration order, one header per record,
// lists of two or more texts one element per line. Every text is a TOML basic string that reads back exactly.
std::string config_to_toml(const Config& config);

// A TOML basic string (quotes included) reading back as exactly `text`. Invalid UTF-8 is replaced, since a
// document holding it could not be read again.
std::string toml_string(std::string_view text);

// The TOML float for a 32-bit value: the shortest text of its 64-bit widening, ".0" added to a whole number;
// nan, inf, -inf or -nan when not finite.
std::string toml_line_height(float value);

}  // namespace korvalin::config
