#pragma once
// A private HOME and XDG_CONFIG_HOME for one test, so no test reads or writes the user's own files.
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace korvalin::testing {

class ConfigEnv {
 public:
  ConfigEnv() : home_("HOME", dir_.path().string()), xdg_("XDG_CONFIG_HOME", (dir_.path() / "xdg").string()) {}

  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path folder() const { return dir_.path() / "xdg" / "Korvalin"; }
  std::filesystem::path config() const { return folder() / "servers.toml"; }
  std::filesystem::path temporary() const { return folder() / "servers.toml.tmp"; }

  // Writes servers.toml (creating its folder) with exactly these bytes.
  void write_config(const std::string& text) const {
    std::filesystem::create_directories(folder());
    write_file(config(), text);
  }
  std::string config_text() const { return read_file(config()); }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv xdg_;
};

// The source tree's tests/config folder (fixtures and golden files).
inline std::filesystem::path config_fixtures() {
  const char* src = std::getenv("KORVALIN_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / "tests" / "config";
}

}  // namespace korvalin::testing
