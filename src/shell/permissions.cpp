/*
 * Decides which plug-in commands a window may call and which URLs may be passed to the system's
 * opener. The command names form one table, built and sorted during compilation, which
 * plugin_command_allowed searches for the single granted window and allowed_plugin_commands
 * exposes for reading. The URL check stands apart and compares prefixes only. Nothing here changes
 * at run time, so the functions can be called from any thread without a lock.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

namespace korvalin::shell {
namespace {

// The grant of window "main", resolved: the default sets of the core groups, the dialog, notification and opener
// plug-ins, plus set_title and destroy of the window group, three clipboard commands and the opener's open_path.
constexpr std::array<std::string_view, 119> kAllowed = [] {
  // One group of names per comment, kept by hand.
  // clang-format off
  std::array<std::string_view, 119> a{
      // app (8)
      "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
      "plugin:app|remove_listener", "plugin:app|shell_version", "plugin:app|supports_multiple_windows",
      "plugin:app|version",
      // clipboard-manager (3)
      "plugin:clipboard-manager|read_image", "plugin:clipboard-manager|read_text",
      "plugin:clipboard-manager|write_text",
      // dialog (3)
      "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
      // event (4)
      "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
      // image (5)
      "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
      "plugin:image|size",
      // menu (22)
      "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
      "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
      "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
      "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
      "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
      // notification (16)
      "plugin:notification|batch", "plugin:notification|cancel", "plugin:notification|check_permissions",
      "plugin:notification|create_channel", "plugin:notification|delete_channel", "plugin:notification|get_active",
      "plugin:notification|get_pending", "plugin:notification|is_permission_granted",
      "plugin:notification|list_channels", "plugin:notification|notify", "plugin:notification|permission_state",
      "plugin:notification|register_action_types", "plugin:notification|register_listener",
      "plugin:notification|remove_active", "plugin:notification|request_permission", "plugin:notification|show",
      // opener (3)
      "plugin:opener|open_path", "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
      // path (8)
      "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
      "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
      // resources (1)
      "plugin:resources|close",
      // tray (12)
      "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
      "plugin:tray|set_tooltip", "plugin:tray|set_visible",
      // webview (4)
      "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position", "plugin:webview|webview_size",
      // window (30): the read-only defaults, and destroy and set_title
      "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|current_monitor",
      "plugin:window|cursor_position", "plugin:window|destroy", "plugin:window|get_all_windows",
      "plugin:window|inner_position", "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
      "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
      "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
      "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
      "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible",
      "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
      "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|scene_identifier",
      "plugin:window|set_title", "plugin:window|theme", "plugin:window|title",
  };
  // clang-format on
  std::sort(a.begin(), a.end());
  // The binary search below needs sorted names; sorting here lets a new name go into its group
  // without regard to order. The size 119 appears in both array types and must match the number of
  // names: one name too many does not compile, while one too few leaves an empty entry that sorts
  // first and would match an empty command name.
  return a;
}();

// Compared exactly, so a label such as "Main" or "main2" is granted nothing.
constexpr std::string_view kGrantedWindow = "main";

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run; its
// order is the sorted one, not that of the groups above.
std::span<const std::string_view> allowed_plugin_commands() { return kAllowed; }

// The label is tested first, so any other window is refused without a search. The name must match
// in full and in case; with 119 entries the search needs about seven steps. A command outside the
// table, such as "session_ack", gives false too, so the answer has meaning only for plug-in
// commands.
bool plugin_command_allowed(std::string_view name, std::string_view window_label) {
  return window_label == kGrantedWindow && std::binary_search(kAllowed.begin(), kAllowed.end(), name);
}

// Only builds the refusal text and checks nothing itself: "plugin:app|hide" gives "Command
// plugin:app|hide not allowed by ACL".
std::string not_allowed_by_acl(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

// Used by on_decide_policy before a followed link leaves the application. The comparison is
// case-sensitive and looks at the start of the text alone.
bool opener_url_allowed(std::string_view url) {
  // substr shortens its result when the URL is shorter than the prefix, so "tel" is compared as
  // "tel" against "tel:" and fails without reading past the end.
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"})
    if (url.substr(0, prefix.size()) == prefix) return true;
  // An empty URL and other schemes, such as "file:", end here and are refused.
  return false;
}

}  // namespace korvalin::shell
