#pragma once
// The clipboard's image as an awaitable step of a command.
#include <optional>

#include <asio/awaitable.hpp>

#include "core/app_handle.hpp"

namespace korvalin::desktop {

// Asks the application for the clipboard's image and resumes on the caller's executor with it, or with nothing.
asio::awaitable<std::optional<ClipboardImage>> read_clipboard_image(AppHandle& app);

}  // namespace korvalin::desktop
