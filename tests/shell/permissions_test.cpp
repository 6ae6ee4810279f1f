// The command authority of window "main" and the opener's address scope.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "shell/permissions.hpp"

namespace {

using namespace korvalin::shell;

TEST(Permissions, TableHasTheResolvedGrant) {
  const auto table = allowed_plugin_commands();
  EXPECT_EQ(table.size(), 119u);
  EXPECT_EQ(std::set<std::string_view>(table.begin(), table.end()).size(), table.size());
  std::map<std::string, int> per_group;
  for (auto name : table) {
    ASSERT_EQ(name.substr(0, 7), "plugin:") << name;
    per_group[std::string(name.substr(7, name.find('|') - 7))]++;
  }
  const std::map<std::string, int> expected{
      {"app", 8}, {"clipboard-manager", 3}, {"dialog", 3}, {"event", 4}, {"image", 5}, {"menu", 22},
      {"notification", 16}, {"opener", 3}, {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4},
      {"window", 30}};
  EXPECT_EQ(per_group, expected);
}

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
  for (const auto& [name, allowed] : cases) EXPECT_EQ(plugin_command_allowed(name, "main"), allowed) << name;
}

TEST(Permissions, OnlyWindowMainIsGranted) {
  EXPECT_FALSE(plugin_command_allowed("plugin:window|set_title", "other"));
  EXPECT_FALSE(plugin_command_allowed("plugin:window|set_title", ""));
  EXPECT_FALSE(plugin_command_allowed("plugin:window|set_title", "main*"));
}

TEST(Permissions, RefusalText) {
  EXPECT_EQ(not_allowed_by_acl("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(Permissions, OpenerScope) {
  const std::pair<const char*, bool> cases[] = {
      {"https://a", true},      {"http://a", true},       {"mailto:x@y", true},  {"tel:1", true},
      {"https://", true},       {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"ftp://x", false},       {"HTTPS://a", false},     {"data:text/html,x", false},
      {"korvalin://localhost/", false}, {" https://a", false}, {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(opener_url_allowed(url), allowed) << url;
}

}  // namespace
