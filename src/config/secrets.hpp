#pragma once
// Secrets of saved entries in the system's secret service (service "Korvalin", account = entry id).
#include <optional>
#include <string>

#include "util/result.hpp"

namespace korvalin::config {

// The stored secret; none when the store holds no entry for the account.
Result<std::optional<std::string>> read_secret(const std::string& account);

// Removes the account's secret; failures are not reported.
void delete_secret(const std::string& account);

}  // namespace korvalin::config
