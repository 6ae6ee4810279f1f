/*
 * Picks where servers.toml lives: a portable copy beside the executable wins, otherwise the
 * per-user folder; the two public functions differ only in whether that folder is created.
 */
#include "config/paths.hpp"

#include <filesystem>

#include "platform/known_folders.hpp"

namespace korvalin::config {

namespace {

std::string resolve_config_file_path(bool create_folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
    const fs::path beside = exe->parent_path() / "servers.toml";
    // A directory of that name counts too, while a status error such as denied access falls
    // through to the per-user folder.
    if (fs::status(beside, ec).type() != fs::file_type::not_found && !ec) return beside.string();
  }
  const fs::path base = platform::roaming_app_data().value_or(fs::path("."));
  const fs::path folder = base / "Korvalin";
  if (create_folder) fs::create_directories(folder, ec);  // a failure shows later, when the file is read or written
  return (folder / "servers.toml").string();
}

}  // namespace

std::string config_file_path() { return resolve_config_file_path(true); }

std::string probe_config_file_path() { return resolve_config_file_path(false); }

}  // namespace korvalin::config
