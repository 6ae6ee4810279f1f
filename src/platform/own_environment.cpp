/*
 * Sets environment variables only where none exists and remembers the names it added, in the order
 * they were set.
 */
#include "platform/own_environment.hpp"

#include <cstdlib>

namespace korvalin::platform {
namespace {

std::vector<std::string>& recorded() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_own_variable(const char* name, const char* value) {
  // A variable set to an empty string also counts as present.
  if (std::getenv(name) != nullptr) return;
  if (::setenv(name, value, 0) == 0) recorded().emplace_back(name);
}

const std::vector<std::string>& own_variables() { return recorded(); }

}  // namespace korvalin::platform
