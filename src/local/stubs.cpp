/*
 * local_connect ignores its arguments and completes with the result of not_implemented().
 */
#include "local/commands.hpp"

namespace korvalin::local {

Task local_connect(AppPtr, std::shared_ptr<session::SessionManager>, Json) { co_return not_implemented(); }

}  // namespace korvalin::local
