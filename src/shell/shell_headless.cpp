#include "shell/shell.hpp"

namespace korvalin::shell {

// No window yet: the start folder has been read, nothing else runs.
int run_application(const std::vector<std::string>&) { return 0; }

}  // namespace korvalin::shell
