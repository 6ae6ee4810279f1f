#pragma once
// Desktop integration commands.
#include <optional>
#include <string>

#include "core/command_types.hpp"

namespace korvalin::desktop {

// This subsystem's commands, each with its name, mode and argument reading (command_entries.cpp).
CommandTable command_entries();

Outcome set_context_menu(bool enabled);
// Whether the folder context menu entry is installed; reading only.
Outcome context_menu_installed();

Task upload_local_image(AppPtr app, std::optional<std::string> server_id, std::string path);
Task upload_image_bytes(AppPtr app, std::optional<std::string> server_id, std::string b64, std::string ext);
Task upload_clipboard_image(AppPtr app, std::optional<std::string> server_id);
Task clear_paste_images(AppPtr app, std::optional<std::string> server_id);
Task send_webhook(AppPtr app, std::string url, std::string text);

}  // namespace korvalin::desktop
