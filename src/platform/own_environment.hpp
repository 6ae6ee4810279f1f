#pragma once
// Variables the app sets in its own environment for the libraries it loads and the helper processes they start,
// which the programs it starts for the user (shells, opened files' programs) must not inherit.
#include <string>
#include <vector>

namespace korvalin::platform {

// Sets `name` to `value` unless the environment has it already (then the user's value stands and nothing is
// recorded). Only before any thread starts: the environment may not change beside its readers.
void set_own_variable(const char* name, const char* value);

// The names set_own_variable set.
const std::vector<std::string>& own_variables();

}  // namespace korvalin::platform
