/*
 * Converts the raw arguments to UTF-8 texts and puts the folder found among them, once normalized,
 * into the start-folder slot; with none found the slot stays as it was.
 */
#include "app/start.hpp"

#include "app/own_commands.hpp"
#include "desktop/start_folder.hpp"
#include "util/utf8.hpp"

namespace korvalin {

std::vector<std::string> argument_list(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(utf8_lossy(argv[i] != nullptr ? argv[i] : ""));
  return args;
}

void store_start_folder(const std::vector<std::string>& args) {
  if (auto raw = desktop::find_cwd_arg(args)) store_initial_cwd(desktop::normalize_cwd_arg(*raw));
}

}  // namespace korvalin
