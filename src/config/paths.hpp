#pragma once
#include <string>

namespace korvalin::config {

// The full path of servers.toml, decided anew on every call: beside the executable when anything of that name is
// there (portable mode), else in $XDG_CONFIG_HOME/Korvalin (default ~/.config/Korvalin), which is created.
std::string config_file_path();

}  // namespace korvalin::config
