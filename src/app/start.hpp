#pragma once
// Reading the start folder from the process's arguments.
#include <initializer_list>
#include <string>
#include <vector>

namespace korvalin {

// The program's arguments as UTF-8 texts (invalid bytes replaced), the program path first.
std::vector<std::string> argument_list(int argc, char** argv);
inline std::vector<std::string> argument_list_of(std::initializer_list<const char*> args) {
  return std::vector<std::string>(args.begin(), args.end());
}

// Fills the start-folder slot from the arguments, if they name one.
void store_start_folder(const std::vector<std::string>& args);

}  // namespace korvalin
