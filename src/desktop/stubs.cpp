/*
 * Answers each of these commands with not_implemented() and leaves its arguments unread;
 * set_context_menu returns that outcome directly, while the others are coroutines that hand it
 * over through co_return.
 */
#include "desktop/commands.hpp"

namespace korvalin::desktop {

Outcome set_context_menu(bool) { return not_implemented(); }
Task upload_local_image(AppPtr, std::optional<std::string>, std::string) { co_return not_implemented(); }
Task upload_image_bytes(AppPtr, std::optional<std::string>, std::string, std::string) { co_return not_implemented(); }
Task upload_clipboard_image(AppPtr, std::optional<std::string>) { co_return not_implemented(); }
Task clear_paste_images(AppPtr, std::optional<std::string>) { co_return not_implemented(); }
Task send_webhook(AppPtr, std::string, std::string) { co_return not_implemented(); }

}  // namespace korvalin::desktop
