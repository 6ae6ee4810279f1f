/*
 * Stores the start folder before the shell runs, then returns the shell's exit code.
 */
#include "app/run.hpp"
#include "app/start.hpp"

#include "shell/shell.hpp"

namespace korvalin {

int run(int argc, char** argv) {
  const auto args = argument_list(argc, argv);
  store_start_folder(args);
  return shell::run_application(args);
}

}  // namespace korvalin
