// The configuration commands: each one's name, mode and argument reading, next to the bodies it calls.
#include "config/commands.hpp"

namespace korvalin::config {
namespace {

// The named handlers here share one signature so that the table can hold them as plain function
// pointers: they read their arguments by key, then pass the values to the body. AppCore is left
// unnamed because the configuration bodies do not take it.
Outcome save_server_call(const Args& a, AppCore&) {
  KV_ARG(server, a.record("server"));
  return save_server(server);
}

Outcome delete_server_call(const Args& a, AppCore&) {
  KV_ARG(id, a.text("id"));
  return delete_server(id);
}

Outcome save_server_order_call(const Args& a, AppCore&) {
  KV_ARG(ids, a.text_list("ids"));
  return save_server_order(ids);
}

// Blank and repeated names are passed on as they came; nothing is filtered at this step.
Outcome save_folders_call(const Args& a, AppCore&) {
  KV_ARG(folders, a.text_list("folders"));
  return save_folders(folders);
}

Outcome save_snippets_call(const Args& a, AppCore&) {
  KV_ARG(snippets, a.record("snippets"));
  return save_snippets(snippets);
}

Outcome save_settings_call(const Args& a, AppCore&) {
  KV_ARG(settings, a.record("settings"));
  return save_settings(settings);
}

Outcome set_secret_call(const Args& a, AppCore&) {
  // The key is the caller's spelling, serverId, and has to stay so even though the variable is
  // named differently.
  KV_ARG(server_id, a.text("serverId"));
  KV_ARG(secret, a.text("secret"));
  return set_secret(server_id, secret);
}

Outcome has_secret_call(const Args& a, AppCore&) {
  KV_ARG(server_id, a.text("serverId"));
  return has_secret(server_id);
}

Outcome forget_host_key_call(const Args& a, AppCore&) {
  KV_ARG(host, a.text("host"));
  // forget_host_key turns this number into the decimal part of the host:port prefix it matches,
  // such as host:22.
  KV_ARG(port, a.u16("port"));
  return forget_host_key(host, port);
}

// The names are what a call is matched by, so changing one breaks its callers. Commands without
// arguments use a captureless lambda that ignores both parameters, which fits the same handler
// type.
constexpr CommandEntry kEntries[] = {
    CommandEntry::synchronous("load_config", [](const Args&, AppCore&) { return load_config(); }),
    CommandEntry::synchronous("config_path", [](const Args&, AppCore&) { return config_path(); }),
    CommandEntry::synchronous("save_server", &save_server_call),
    CommandEntry::synchronous("delete_server", &delete_server_call),
    CommandEntry::synchronous("save_server_order", &save_server_order_call),
    CommandEntry::synchronous("save_folders", &save_folders_call),
    CommandEntry::synchronous("save_snippets", &save_snippets_call),
    CommandEntry::synchronous("save_settings", &save_settings_call),
    CommandEntry::synchronous("set_secret", &set_secret_call),
    CommandEntry::synchronous("has_secret", &has_secret_call),
    CommandEntry::synchronous("forget_host_key", &forget_host_key_call),
    CommandEntry::synchronous("import_ssh_config", [](const Args&, AppCore&) { return import_ssh_config(); }),
};

}  // namespace

// The array has static storage, so a table that refers to it stays valid until the process ends.
CommandTable command_entries() { return kEntries; }

}  // namespace korvalin::config
