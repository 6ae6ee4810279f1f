// Clipboard text for the page (the CLIPBOARD selection). Clipboard images go to the upload command through
// ShellHandle::read_clipboard_image.
#include <memory>

#include "shell/plugins.hpp"

namespace korvalin::shell {

void clipboard_plugin(Shell&, std::string_view command, const PluginArgs& args, Responder responder) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (command == "read_text") {
    // The text arrives through a callback that carries one raw pointer, so the responder moves to
    // the heap and the callback's unique_ptr frees it after the reply.
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
      std::unique_ptr<Responder> r(static_cast<Responder*>(data));
      // A null text means no text could be had from the clipboard; the page then gets null.
      r->reply(text != nullptr ? OutJson(std::string(text)) : OutJson(nullptr));
        },
        new Responder(std::move(responder)));
    return;
  }
  if (command == "write_text") {
    auto text = args.text("text");
    if (!text) return responder.reject(text.error());
    // GTK keeps its own copy, so the local string may go when this function returns.
    gtk_clipboard_set_text(clipboard, text->data(), static_cast<gint>(text->size()));
    return responder.reply(ok_null());
  }
  responder.reject(plugin_not_found("clipboard-manager|" + std::string(command)));
}

}  // namespace korvalin::shell
