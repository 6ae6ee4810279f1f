#pragma once
// Whole-file reads and writes for the configuration folder; errors are the system's text alone.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvalin::config {

Result<std::string> read_file_bytes(const std::string& path);

// The text for a file that is not valid UTF-8.
inline constexpr std::string_view kNotUtf8 = "the file is not valid UTF-8";

}  // namespace korvalin::config
