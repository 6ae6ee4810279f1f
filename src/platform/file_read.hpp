#pragma once
// Reading a whole file, telling "no file" apart from a file that is there but cannot be read: a caller that rewrites
// the file must never overwrite one it could not read.
#include <optional>
#include <string>

#include "util/result.hpp"

namespace korvalin::platform {

// The file's bytes; none when there is no file; the system's text when something is there that cannot be read.
Result<std::optional<std::string>> read_file_if_present(const std::string& path);

}  // namespace korvalin::platform
