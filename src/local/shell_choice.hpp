#pragma once
// Which program a local shell runs.
#include <functional>
#include <optional>
#include <string>

namespace korvalin::local {

// `requested` exactly as sent when present. Otherwise the user's login shell ($SHELL, when set and not empty);
// else "bash" when an element of PATH (":"-separated; an empty element is the current folder) holds an entry of
// that name, a file or a folder, links followed; else "sh". The automatic choice is the bare name: the program
// lookup finds it when the shell starts. `exists` answers for a path.
std::string choose_shell(const std::optional<std::string>& requested, const std::optional<std::string>& shell_var,
                         const std::optional<std::string>& path_var,
                         const std::function<bool(const std::string&)>& exists);

// The same with this process's environment and file system.
std::string choose_shell(const std::optional<std::string>& requested);

}  // namespace korvalin::local
