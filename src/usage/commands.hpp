#pragma once
// Agent usage accounting (asynchronous).
#include <string>

#include "app/command_types.hpp"

namespace korvalin::usage {

Task usage_today(AppPtr app);
Task usage_remote(AppPtr app, std::string server_id);

}  // namespace korvalin::usage
