#pragma once
#include <string_view>

#include "config/records.hpp"
#include "util/result.hpp"

namespace korvalin::config {

// Reads the text of servers.toml into a Config. Faults are reported in document order; the error is the reader's
// message followed by the line and column of the fault.
Result<Config> config_from_toml(std::string_view text);

}  // namespace korvalin::config
