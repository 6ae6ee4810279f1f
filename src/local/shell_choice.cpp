/*
 * Picks the shell by trying its sources in a fixed order and stopping at the first that answers.
 * The longer overload touches no system state itself; the shorter one feeds it getenv results and
 * a file system check.
 */
#include "local/shell_choice.hpp"

#include <cstdlib>
#include <filesystem>

namespace korvalin::local {

std::string choose_shell(const std::optional<std::string>& requested, const std::optional<std::string>& shell_var,
                         const std::optional<std::string>& path_var,
                         const std::function<bool(const std::string&)>& exists) {
  if (requested) return *requested;
  // An empty SHELL names no program; it is treated as unset rather than failing every local tab.
  if (shell_var && !shell_var->empty()) return *shell_var;
  if (path_var) {
    const std::string& path = *path_var;
    std::size_t start = 0;
    for (;;) {
      const auto colon = path.find(':', start);
      // For "/usr/bin::/bin" the elements are "/usr/bin", "" and "/bin". The empty one is tested
      // as plain "bash", since "/bash" would look in the root folder.
      const std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (exists(dir.empty() ? std::string("bash") : dir + "/bash")) return "bash";
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return "sh";
}

std::string choose_shell(const std::optional<std::string>& requested) {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  return choose_shell(requested, env("SHELL"), env("PATH"), [](const std::string& p) {
    // With an error code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(p, ec);
  });
}

}  // namespace korvalin::local
