#include "ssh/commands.hpp"

namespace korvalin::ssh {

Task ssh_connect(AppPtr, std::shared_ptr<session::SessionManager>, Json) { co_return not_implemented(); }

}  // namespace korvalin::ssh
