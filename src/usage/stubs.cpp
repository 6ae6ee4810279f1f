/*
 * Both coroutines finish at once with the not-implemented result and ignore their arguments.
 */
#include "usage/commands.hpp"

namespace korvalin::usage {

Task usage_today(AppPtr) { co_return not_implemented(); }
Task usage_remote(AppPtr, std::string) { co_return not_implemented(); }

}  // namespace korvalin::usage
