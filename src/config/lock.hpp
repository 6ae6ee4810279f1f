#pragma once
#include <mutex>

namespace korvalin::config {

// The one process-wide lock over the configuration folder's files: every load-modify-save of servers.toml and
// every rewrite of known_hosts. Not re-entrant; never held across network I/O or a wait for the user.
std::mutex& config_lock();

}  // namespace korvalin::config
