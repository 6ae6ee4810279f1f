#pragma once
// Secrets of saved entries in the system's secret service (service "Korvalin", account = entry id), and a saved
// entry resolved into connection parameters.
#include <optional>
#include <string>

#include "ssh/connect_params.hpp"
#include "util/result.hpp"

namespace korvalin::config {

// The stored secret; none when the store holds no entry for the account.
Result<std::optional<std::string>> read_secret(const std::string& account);

// Removes the account's secret; failures are not reported.
void delete_secret(const std::string& account);

// The saved entry of that id as connection parameters, with its stored secret.
Result<ssh::ConnectParams> server_connect_params(const std::string& server_id);

}  // namespace korvalin::config
