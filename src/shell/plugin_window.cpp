// Window commands of the page: the title and destroy. The page may read nothing else of the window and change
// nothing else; the other granted window commands are not provided.
#include "shell/plugins.hpp"

namespace korvalin::shell {

void window_plugin(Shell& shell, std::string_view command, const PluginArgs& args, Responder responder) {
  auto label = args.optional_text("label");
  if (!label) return responder.reject(label.error());
  if (label->value_or(std::string(shell.context.window.label)) != shell.context.window.label)
    return responder.reject("window not found: " + **label);

  if (command == "set_title") {
    auto value = args.text("value");
    if (!value) return responder.reject(value.error());
    if (shell.window != nullptr) gtk_window_set_title(shell.window, value->c_str());
    return responder.reply(ok_null());
  }
  if (command == "destroy") {
    responder.reply(ok_null());
    // Queued behind the reply, so the page hears the answer before its view goes.
    Shell* s = &shell;
    shell.queue.post([s] { s->destroy_window(); });
    return;
  }
  responder.reject(plugin_not_found("window|" + std::string(command)));
}

}  // namespace korvalin::shell
