#pragma once
// Where the system keeps per-user things, standing in for the known-folder queries.
#include <filesystem>
#include <optional>

namespace korvalin::platform {

// The running executable; `error` tells why there is none.
std::optional<std::filesystem::path> executable_path();
std::optional<std::filesystem::path> executable_path(std::error_code& error);
// The user's home folder: $HOME, else the password database.
std::optional<std::filesystem::path> home_dir();
// Per-user configuration: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data();
// Per-user data: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_data();
// The system temporary folder: $TMPDIR, else /tmp.
std::filesystem::path temp_dir();

}  // namespace korvalin::platform
