#pragma once
// The file-manager entry "Open in Korvalin": three verb keys in the per-user registry tree (kept beside
// servers.toml) and a desktop entry for folders in $XDG_DATA_HOME/applications.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.hpp"
#include "util/result.hpp"

namespace korvalin::desktop {

struct ContextMenuRow {
  std::string_view key;          // under the current user's tree
  std::string_view placeholder;  // what the file manager replaces with the folder
};

inline constexpr std::array<ContextMenuRow, 3> kContextMenuRows{{
    {"Software\\Classes\\Directory\\shell\\Korvalin", "%1"},
    {"Software\\Classes\\Directory\\Background\\shell\\Korvalin", "%V"},
    {"Software\\Classes\\Drive\\shell\\Korvalin", "%V"},
}};
// The one row whose presence means "installed".
inline constexpr std::string_view kContextMenuProbeKey = kContextMenuRows[1].key;
inline constexpr std::string_view kContextMenuLabel = "Open in Korvalin";

// The per-user registry tree for writing (its folder is created) and for probing (nothing is created).
platform::Registry current_user_registry();
platform::Registry current_user_registry_for_probe();

// "\"{exe}\" --cwd \"{placeholder}\\.\"": the folder always arrives as one argument.
std::string context_menu_command_line(std::string_view exe, std::string_view placeholder);

// $XDG_DATA_HOME/applications/korvalin-open-folder.desktop (nothing without a data folder).
std::optional<std::filesystem::path> desktop_entry_path();
// The entry's text: `exe` quoted by the Exec rules, and as the TryExec path.
std::string desktop_entry_text(std::string_view exe);

// Writes the three rows, then the desktop entry; the first failure ends it and nothing is undone.
Status install_context_menu(std::string_view exe);
// Removes the rows and the entry; failures are ignored.
void remove_context_menu();

}  // namespace korvalin::desktop
