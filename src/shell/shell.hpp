#pragma once
#include <string>
#include <vector>

namespace korvalin::shell {

// Builds the application shell and runs its event loop; returns the process exit code.
int run_application(const std::vector<std::string>& args);

}  // namespace korvalin::shell
