#pragma once
#include <string>

namespace korvalin::config {

// The full path of servers.toml, decided anew on every call: beside the executable when anything of that name is
// there (portable mode), else in $XDG_CONFIG_HOME/Korvalin (default ~/.config/Korvalin), which is created.
// The path's own bytes, which need not be UTF-8: texts shown to the user pass it through utf8_lossy.
std::string config_file_path();
// The same path, creating nothing: for probes, which must not write.
std::string probe_config_file_path();

}  // namespace korvalin::config
