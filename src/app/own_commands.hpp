#pragma once
// The start-folder slot and the commands that belong to the application itself rather than to a subsystem.
#include <optional>
#include <string>

#include "core/command_types.hpp"

namespace korvalin {

// The process-wide start folder, filled once at start-up and taken once by the page.
void store_initial_cwd(std::string folder);
std::optional<std::string> take_initial_cwd_value();

Outcome take_initial_cwd();
Outcome save_text_file(const std::string& path, const std::string& contents);

// The table of the commands above.
CommandTable own_command_entries();

}  // namespace korvalin
