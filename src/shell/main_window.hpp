#pragma once
// The window "main" with its web view: the asset scheme, the page interface, the navigation lock, permissions and
// the close protocol.
#include "shell/shell_state.hpp"

namespace korvalin::shell {

// Creates the web context (persistent data folders, the korvalin scheme), the window and its view, and starts
// loading the application page. Automation mode also grants WebDriver control over the context.
void create_main_window(Shell& shell);

// The request path served for a korvalin://localhost request path ("/" is the application page).
std::string asset_key_for_path(const std::string& path);

}  // namespace korvalin::shell
