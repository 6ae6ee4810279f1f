#pragma once
// Agent usage accounting (asynchronous).
#include <string>

#include "core/command_types.hpp"
#include "usage/local_scan.hpp"

namespace korvalin::usage {

// This subsystem's commands, each with its name, mode and argument reading (command_entries.cpp).
CommandTable command_entries();

// A scan that ends abnormally (a worker that cannot start, a clock before 1970) fails the call with the runtime's
// text for a job that panicked: "task {n} panicked with message {message in quotes}".
Task usage_today(AppPtr app, ScanWorkers workers = {});
Task usage_remote(AppPtr app, std::string server_id);

}  // namespace korvalin::usage
