#pragma once
// The command authority of the page: which plug-in commands window "main" may call, and the opener's scopes.
#include <span>
#include <string>
#include <string_view>

namespace korvalin::shell {

// Every allowed "plugin:GROUP|COMMAND" name, sorted.
std::span<const std::string_view> allowed_plugin_commands();

// Whether a page of the window with that label may call the plug-in command `name` (the full "plugin:…" name).
bool plugin_command_allowed(std::string_view name, std::string_view window_label);

// "Command {} not allowed by ACL".
std::string not_allowed_by_acl(std::string_view name);

// The opener's address scope: "mailto:*", "tel:*", "http://*", "https://*" (scheme compared exactly, as written).
bool opener_url_allowed(std::string_view url);

}  // namespace korvalin::shell
