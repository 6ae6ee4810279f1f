// Prints the path of servers.toml on the first line and the outcome of loading it on the second.
#include <cstdio>

#include "config/config_file.hpp"
#include "config/paths.hpp"

int main() {
  std::printf("%s\n", korvalin::config::config_file_path().c_str());
  const auto loaded = korvalin::config::load_config_file();
  std::printf("%s\n", loaded ? "loaded" : loaded.error().c_str());
  return 0;
}
