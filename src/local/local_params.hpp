#pragma once
// The arguments of a local shell.
#include <cstdint>
#include <optional>
#include <string>

#include "core/outcome.hpp"
#include "util/result.hpp"

namespace korvalin::local {

struct LocalParams {
  std::optional<std::string> shell;  // none: the automatic choice
  std::optional<std::string> cwd;
  std::uint32_t cols = 80;
  std::uint32_t rows = 24;
  std::optional<std::string> startup;  // a line typed into the shell once it has started
};

// Reads the record from an object (keys exact, others ignored, a text may be null) or from an array of at most
// five values in field order. Texts are kept exactly as sent. The error is the reader's message alone.
Result<LocalParams> local_params_from_json(const Json& value);

}  // namespace korvalin::local
