// The desktop commands: each one's name, mode and argument reading, next to the bodies it calls.
#include "desktop/commands.hpp"

namespace korvalin::desktop {
namespace {

// References are enough here: the body runs to its end before this returns.
Outcome set_context_menu_call(const Args& a, AppCore&) {
  KV_ARG(enabled, a.boolean("enabled"));
  return set_context_menu(enabled);
}

// The arguments and the application pointer are taken by value, so they live in the coroutine
// frame across every suspension; a reference could dangle once the caller has gone on.
Task upload_local_image_call(Args a, std::shared_ptr<AppCore> app) {
  KV_CO_ARG(server_id, a.optional_text("serverId"));
  KV_CO_ARG(path, a.text("path"));
  co_return co_await upload_local_image(app->handle, std::move(server_id), std::move(path));
}

// The texts are moved on, as this frame has no further use for them and the base64 text of an
// image can be large.
Task upload_image_bytes_call(Args a, std::shared_ptr<AppCore> app) {
  KV_CO_ARG(server_id, a.optional_text("serverId"));
  KV_CO_ARG(b64, a.text("b64"));
  KV_CO_ARG(ext, a.text("ext"));
  co_return co_await upload_image_bytes(app->handle, std::move(server_id), std::move(b64), std::move(ext));
}

Task upload_clipboard_image_call(Args a, std::shared_ptr<AppCore> app) {
  KV_CO_ARG(server_id, a.optional_text("serverId"));
  co_return co_await upload_clipboard_image(app->handle, std::move(server_id));
}

// Without a serverId the local pastes are cleared, with one the folder on that server.
Task clear_paste_images_call(Args a, std::shared_ptr<AppCore> app) {
  KV_CO_ARG(server_id, a.optional_text("serverId"));
  co_return co_await clear_paste_images(app->handle, std::move(server_id));
}

Task send_webhook_call(Args a, std::shared_ptr<AppCore> app) {
  KV_CO_ARG(url, a.text("url"));
  KV_CO_ARG(text, a.text("text"));
  co_return co_await send_webhook(app->handle, std::move(url), std::move(text));
}

// A name here is what selects the command, while the argument keys are spelled in the functions
// above.
constexpr CommandEntry kEntries[] = {
    CommandEntry::synchronous("set_context_menu", &set_context_menu_call),
    CommandEntry::synchronous("context_menu_installed", [](const Args&, AppCore&) { return context_menu_installed(); }),
    CommandEntry::asynchronous("upload_local_image", &upload_local_image_call),
    CommandEntry::asynchronous("upload_image_bytes", &upload_image_bytes_call),
    CommandEntry::asynchronous("upload_clipboard_image", &upload_clipboard_image_call),
    CommandEntry::asynchronous("clear_paste_images", &clear_paste_images_call),
    CommandEntry::asynchronous("send_webhook", &send_webhook_call),
};

}  // namespace

// The array has static storage, so a table that merely views it stays valid for the whole run.
CommandTable command_entries() { return kEntries; }

}  // namespace korvalin::desktop
