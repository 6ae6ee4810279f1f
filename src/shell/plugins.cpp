/*
 * Takes a plug-in call from the page, checks its full name against the command authority and
 * passes it to the function of its group. The arguments travel in a PluginArgs, whose readers
 * return either a typed value or a refusal that names the key and the command. The responder is
 * moved along with the call, so whoever holds it last has to answer.
 */
#include "shell/plugins.hpp"

#include "core/json_read.hpp"
#include "shell/permissions.hpp"

namespace korvalin::shell {

// Absent and null are treated alike, and arguments that are not an object act as if they had no
// keys. The pointer leads into the caller's JSON and lasts only as long as that does.
const Json* PluginArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  return it == args_.end() || it->is_null() ? nullptr : &*it;
}

Error PluginArgs::refuse(std::string_view key, std::string_view message) const {
  return err(invalid_args(key, command_, message));
}

Result<std::string> PluginArgs::text(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr)
    return refuse(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  auto r = json_read::read_string(*v);
  if (!r) return refuse(key, r.error());
  return r;
}

Result<std::optional<std::string>> PluginArgs::optional_text(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::optional<std::string>{};
  auto r = json_read::read_string(*v);
  if (!r) return refuse(key, r.error());
  return std::optional<std::string>(std::move(*r));
}

Result<std::optional<bool>> PluginArgs::optional_bool(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::optional<bool>{};
  auto r = json_read::read_bool(*v);
  if (!r) return refuse(key, r.error());
  return std::optional<bool>(*r);
}

// Returns a copy, so the result does not depend on the life of the call's arguments.
Result<Json> PluginArgs::object(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return Json::object();
  if (!v->is_object()) return refuse(key, json_read::invalid_type(*v, "a map"));
  return *v;
}

std::string plugin_not_found(std::string_view what) { return "plugin " + std::string(what) + " not found"; }

void call_plugin(Shell& shell, std::string_view name, const Json& args, Responder responder) {
  // The page has the one window "main"; every call is checked as coming from it.
  if (!plugin_command_allowed(name, shell.context.window.label)) {
    responder.reject(not_allowed_by_acl(name));
    return;
  }
  // For "plugin:dialog|open" the rest is "dialog|open", the group "dialog" and the command "open".
  // Without a bar the whole rest is the group and the command is empty.
  const auto rest = name.substr(std::string_view("plugin:").size());
  const auto bar = rest.find('|');
  const auto group = rest.substr(0, bar);
  const auto command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  // This holds a view of the name and a reference to the arguments, so a plug-in must read what it
  // needs before it returns; a later callback may not use it.
  const PluginArgs a(name, args);
  if (group == "window") return window_plugin(shell, command, a, std::move(responder));
  if (group == "dialog") return dialog_plugin(shell, command, a, std::move(responder));
  if (group == "opener") return opener_plugin(shell, command, a, std::move(responder));
  if (group == "notification") return notification_plugin(shell, command, a, std::move(responder));
  if (group == "clipboard-manager") return clipboard_plugin(shell, command, a, std::move(responder));
  // A name can pass the authority check and still have no plug-in here.
  responder.reject(plugin_not_found(group));
}

}  // namespace korvalin::shell
