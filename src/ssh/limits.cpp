#include "ssh/limits.hpp"

#include <mutex>

namespace korvalin::ssh {
namespace {
std::mutex mu;
ConnectLimits current;
}  // namespace

ConnectLimits connect_limits() {
  std::lock_guard lock(mu);
  return current;
}

void set_connect_limits(const ConnectLimits& limits) {
  std::lock_guard lock(mu);
  current = limits;
}

}  // namespace korvalin::ssh
