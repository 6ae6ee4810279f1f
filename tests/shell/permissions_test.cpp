// The command authority of window "main" and the opener's address scope.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/permissions.hpp"

namespace {

using namespace korvalin::shell;

// The list is a second, independent copy of the grant. A command added to or taken from the table
// fails here until this list is changed as well, so widening the grant takes two deliberate edits.
TEST(Permissions, TableHasTheResolvedGrant) {
  // Group by group, the commands of the grant; the table must hold exactly these names.
  // One plug-in per row, kept by hand.
  // clang-format off
  const std::map<std::string, std::vector<std::string>> expected{
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
               "supports_multiple_windows", "version"}},
      {"clipboard-manager", {"read_image", "read_text", "write_text"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                        "register_action_types", "register_listener", "remove_active", "request_permission",
                        "show"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "destroy",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                  "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                  "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
                  "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                  "scene_identifier", "set_title", "theme", "title"}}};
  // Flattens the groups into the full names the page sends, for example "app" and "version" into
  // "plugin:app|version".
  std::set<std::string> want;
  for (const auto& [group, commands] : expected)
    for (const auto& command : commands) want.insert("plugin:" + group + "|" + command);
  // Guards the list itself: a row lost or a name repeated while editing changes the count, and the
  // test stops before comparing against a wrong list.
  ASSERT_EQ(want.size(), 119u);

  const auto table = allowed_plugin_commands();
  // Duplicates have to be looked for before the table becomes a set below, where they would
  // vanish.
  EXPECT_EQ(std::set<std::string_view>(table.begin(), table.end()).size(), table.size()) << "a name listed twice";
  const std::set<std::string> have(table.begin(), table.end());
  // The sets are compared in both directions, name by name, so that a failure tells which command
  // is missing or surplus instead of printing two long sets.
  for (const auto& name : want) EXPECT_TRUE(have.count(name)) << "missing: " << name;
  for (const auto& name : have) EXPECT_TRUE(want.count(name)) << "not in the grant: " << name;
  // The table's contents are one thing, the lookup another: each granted name must also be found
  // by the function that decides. A lookup that relied on an order the table does not keep would
  // fail here.
  for (const auto& name : want) EXPECT_TRUE(plugin_command_allowed(name, "main")) << name;
}

// Refused names sit next to granted ones of the same plug-in, so a grant for window or
// clipboard-manager as a whole would show up. A trailing space and a capital P are refused too:
// names are matched exactly, with no trimming or folding of case.
TEST(Permissions, AcceptsAndRefuses) {
  const std::pair<const char*, bool> cases[] = {
      {"plugin:window|set_title", true},
      {"plugin:window|destroy", true},
      {"plugin:window|title", true},
      {"plugin:window|close", false},
      {"plugin:window|minimize", false},
      {"plugin:window|set_size", false},
      {"plugin:clipboard-manager|read_text", true},
      {"plugin:clipboard-manager|write_text", true},
      {"plugin:clipboard-manager|read_image", true},
      {"plugin:clipboard-manager|write_image", false},
      {"plugin:clipboard-manager|write_html", false},
      {"plugin:clipboard-manager|clear", false},
      {"plugin:dialog|message", true},
      {"plugin:dialog|ask", false},
      {"plugin:opener|open_url", true},
      {"plugin:opener|open_path", true},
      {"plugin:notification|notify", true},
      {"plugin:shell|execute", false},
      {"plugin:fs|read_file", false},
      {"plugin:window|set_title ", false},
      {"Plugin:window|set_title", false},
      {"load_config", false},  // program commands never reach the table
  };
  // clang-format on
  for (const auto& [name, allowed] : cases) EXPECT_EQ(plugin_command_allowed(name, "main"), allowed) << name;
}

// The label is compared as a whole as well. An empty label does not stand for a default window,
// and "main*" is not read as a pattern.
TEST(Permissions, OnlyWindowMainIsGranted) {
  EXPECT_FALSE(plugin_command_allowed("plugin:window|set_title", "other"));
  EXPECT_FALSE(plugin_command_allowed("plugin:window|set_title", ""));
  EXPECT_FALSE(plugin_command_allowed("plugin:window|set_title", "main*"));
}

// The command's full name, with its plug-in prefix, belongs in the text.
TEST(Permissions, RefusalText) {
  EXPECT_EQ(not_allowed_by_acl("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(Permissions, OpenerScope) {
  const std::pair<const char*, bool> cases[] = {
      {"https://a", true},
      {"http://a", true},
      {"mailto:x@y", true},
      {"tel:1", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://x", false},
      {"HTTPS://a", false},
      {"data:text/html,x", false},
      {"korvalin://localhost/", false},
      {" https://a", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(opener_url_allowed(url), allowed) << url;
}

}  // namespace
