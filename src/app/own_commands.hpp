#pragma once
// The start-folder slot and the three commands the dispatcher answers itself.
#include <optional>
#include <string>

#include "app/outcome.hpp"

namespace korvalin {

// The process-wide start folder, filled once at start-up and taken once by the page.
void store_initial_cwd(std::string folder);
std::optional<std::string> take_initial_cwd_value();

Outcome take_initial_cwd();
Outcome save_text_file(const std::string& path, const std::string& contents);
Outcome context_menu_installed();

}  // namespace korvalin
