// "Open in Korvalin": the registry rows, the desktop entry, and their removal.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/context_menu.hpp"
#include "desktop_env.hpp"
#include "platform/known_folders.hpp"
#include "support/child_process.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace korvalin::testing {
namespace {

namespace fs = std::filesystem;

// Switches the folder menu item on and off through the app's command dispatcher, then looks at
// what that left on disk. The fixture points home, config and data at a temporary folder, so the
// registry is a JSON file there and the desktop entry sits under its data folder. Enabling writes
// the three rows in order and then the entry, which is why a failure at either stage leaves a
// different state behind. The last two tests call the text builders and the registry class
// directly, without the app.
const char* const kRow1 = "Software\\Classes\\Directory\\shell\\Korvalin";
const char* const kRow2 = "Software\\Classes\\Directory\\Background\\shell\\Korvalin";
const char* const kRow3 = "Software\\Classes\\Drive\\shell\\Korvalin";

class ContextMenu : public DesktopEnv {
 protected:
  fs::path entry() const { return home() / "data" / "applications" / "korvalin-open-folder.desktop"; }
  platform::Registry registry() const { return platform::Registry(home() / "config" / "Korvalin" / "registry.json"); }
  // Gives "null" on success and the error text otherwise, so one string comparison checks both the
  // outcome and the message.
  std::string set(bool enabled) {
    const auto r = dispatch(app_, "set_context_menu", OutJson{{"enabled", enabled}}.dump());
    return r.reply.ok ? r.reply.json : r.reply.error;
  }
  std::string installed() { return dispatch(app_, "context_menu_installed", "{}").reply.json; }
  // A failed lookup comes back in angle brackets, so it can't pass for a stored value and the
  // failure message shows the reason.
  std::string value(const std::string& key, const std::string& name) const {
    auto v = registry().get_value(key, name);
    return v.ok() ? *v : "<" + v.error() + ">";
  }
  const std::string exe = platform::executable_path()->string();
};

void expect_valid_entry(const fs::path& file) {
  // The validator can print warnings and still exit with 0, so the output must be empty as well.
  const auto out = run_command({"desktop-file-validate", file.string()});
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_EQ(out.output, "");
}

TEST_F(ContextMenu, InstallWritesThreeRowsAndTheEntry) {
  EXPECT_EQ(installed(), "false");
  EXPECT_EQ(set(true), "null");
  // In Explorer a click on a folder's background selects no item, so that row takes the folder
  // from %V, not %1.
  for (const auto& [key, placeholder] : {std::pair{kRow1, "%1"}, std::pair{kRow2, "%V"}, std::pair{kRow3, "%V"}}) {
    EXPECT_EQ(value(key, ""), "Open in Korvalin") << key;
    EXPECT_EQ(value(key, "Icon"), exe) << key;
    EXPECT_EQ(value(std::string(key) + "\\command", ""), "\"" + exe + "\" --cwd \"" + placeholder + "\\.\"") << key;
  }
  // The path goes in unescaped here, so this holds while the test binary's path has no character
  // that Exec quoting changes, such as $ or %.
  EXPECT_EQ(read_file(entry()), "[Desktop Entry]\nType=Application\nName=Open in Korvalin\nTryExec=" + exe +
                                    "\nExec=\"" + exe + "\" --cwd %f\nMimeType=inode/directory;\nNoDisplay=true\n");
  expect_valid_entry(entry());
  EXPECT_EQ(installed(), "true");

  // Again: the same rows and entry.
  const std::string rows = read_file(registry().file());
  EXPECT_EQ(set(true), "null");
  EXPECT_EQ(read_file(registry().file()), rows);
  EXPECT_FALSE(fs::exists(entry().string() + ".tmp"));
}

TEST_F(ContextMenu, RemovalTakesEverythingUnderTheRowsAndTheEntry) {
  EXPECT_EQ(set(false), "null");  // nothing installed: no error
  EXPECT_EQ(installed(), "false");

  auto reg = registry();
  // A subkey and a value that the install doesn't write itself. Enabling must add to the existing
  // key, not recreate it.
  ASSERT_TRUE(reg.create_key(std::string(kRow1) + "\\extra").ok());
  ASSERT_TRUE(reg.set_value(kRow1, "Mine", "kept by install").ok());
  ASSERT_EQ(set(true), "null");
  EXPECT_EQ(value(kRow1, "Mine"), "kept by install");
  EXPECT_TRUE(reg.key_exists(std::string(kRow1) + "\\extra"));

  EXPECT_EQ(set(false), "null");
  EXPECT_EQ(installed(), "false");
  for (const char* key : {kRow1, kRow2, kRow3}) {
    EXPECT_FALSE(reg.key_exists(key)) << key;
    EXPECT_FALSE(reg.key_exists(std::string(key) + "\\command")) << key;
  }
  // Removal deletes the whole tree under each row, so the foreign subkey goes too.
  EXPECT_FALSE(reg.key_exists(std::string(kRow1) + "\\extra"));
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(ContextMenu, RegistryFailureStopsAtTheFirstRow) {
  // A folder that isn't empty, placed where the registry's temporary file goes, makes the save
  // fail.
  fs::create_directories(home() / "config" / "Korvalin" / "registry.json.tmp" / "busy");
  EXPECT_EQ(set(true), std::string("create ") + kRow1 + ": Is a directory (os error 21)");
  // The entry is written after the rows, so a failed first row leaves none.
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(installed(), "false");
}

TEST_F(ContextMenu, EntryFailureKeepsTheRows) {
  // Here the folder blocks the entry's own path, so the rows succeed first.
  fs::create_directories(entry() / "busy");
  EXPECT_EQ(set(true), "desktop entry: Is a directory (os error 21)");
  // The rows aren't rolled back, and the installed state is answered from the registry without
  // regard to the entry.
  EXPECT_EQ(installed(), "true");
  EXPECT_EQ(value(kRow3, ""), "Open in Korvalin");
  EXPECT_FALSE(fs::exists(entry().string() + ".tmp"));
}

TEST_F(ContextMenu, InstalledProbesTheFolderBackgroundKey) {
  EXPECT_EQ(installed(), "false");
  EXPECT_FALSE(fs::exists(home() / "config" / "Korvalin")) << "a probe must not write";

  auto reg = desktop::current_user_registry();
  EXPECT_EQ(reg.file(), registry().file());
  ASSERT_TRUE(reg.create_key(kRow1).ok());
  EXPECT_EQ(installed(), "false");  // another key
  // The bare key is enough: no values and no command subkey are needed for a "true".
  ASSERT_TRUE(reg.create_key(kRow2).ok());
  EXPECT_EQ(installed(), "true");

  // Text that can't be parsed reads as not installed, not as an error.
  write_file(reg.file(), "{ not json");
  EXPECT_EQ(installed(), "false");
}

TEST_F(ContextMenu, ADamagedRegistryFileIsReplacedAndKeptBesideIt) {
  const fs::path file = registry().file();
  const fs::path kept = file.string() + ".damaged";
  fs::create_directories(file.parent_path());
  write_file(file, "{");
  EXPECT_EQ(installed(), "false");
  EXPECT_EQ(set(true), "null");
  EXPECT_EQ(installed(), "true");
  EXPECT_EQ(read_file(kept), "{");
  EXPECT_EQ(set(false), "null");
  EXPECT_EQ(installed(), "false");
  for (const char* key : {kRow1, kRow2, kRow3}) EXPECT_FALSE(registry().key_exists(key)) << key;

  // Disabling alone replaces one too.
  write_file(file, "[\"not an object\"]");
  // Valid JSON that isn't an object counts as damaged too.
  EXPECT_EQ(set(false), "null");
  // There is one kept copy: the newer damage has replaced the "{" saved above.
  EXPECT_EQ(read_file(kept), "[\"not an object\"]");
  EXPECT_TRUE(Json::parse(read_file(file)).is_object());
}

TEST_F(ContextMenu, ARegistryFileThatCannotBeReadIsNeverReplaced) {
  // A folder where the file goes opens, and then fails to read.
  const fs::path file = registry().file();
  fs::create_directories(file / "inside");
  // Unlike damaged text, a failed read says nothing about the content, so the write has to stop
  // instead of starting afresh.
  EXPECT_EQ(set(true), std::string("create ") + kRow1 + ": Is a directory (os error 21)");
  EXPECT_EQ(installed(), "false");
  EXPECT_TRUE(fs::exists(file / "inside"));
  EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
}

TEST(DesktopEntry, ExecQuotesTheExecutable) {
  const std::string exe = "/opt/My App/k$o`r\"v%l\\in";
  const std::string text = desktop::desktop_entry_text(exe);
  // Exec quoting (\$ \` \" \\ and %%), then the value escapes (every backslash doubled).
  EXPECT_NE(text.find("\nExec=\"/opt/My App/k\\\\$o\\\\`r\\\\\"v%%l\\\\\\\\in\" --cwd %f\n"), std::string::npos)
      << text;
  // The same program as TryExec, a plain path with the value escapes only: without it the entry outlives the program.
  EXPECT_NE(text.find("\nTryExec=/opt/My App/k$o`r\"v%l\\\\in\n"), std::string::npos) << text;
  TempDir dir;
  const auto file = dir / "korvalin-open-folder.desktop";
  write_file(file, text);
  expect_valid_entry(file);
  EXPECT_EQ(desktop::context_menu_command_line("/opt/My App/k", "%1"), "\"/opt/My App/k\" --cwd \"%1\\.\"");
}

// The registry file the rows live in, on its own.
TEST(Registry, KeysValuesAndDeletion) {
  TempDir dir;
  platform::Registry reg(dir / "registry.json");
  const std::string key = "Software\\Classes\\Directory\\shell\\Korvalin";
  ASSERT_TRUE(reg.create_key(key).ok());
  ASSERT_TRUE(reg.set_value(key, "", "Open in Korvalin").ok());
  ASSERT_TRUE(reg.create_key(key + "\\command").ok());
  EXPECT_TRUE(reg.key_exists("software\\classes\\directory\\shell\\korvalin"));  // names ignore case
  EXPECT_EQ(reg.get_value(key, "").value(), "Open in Korvalin");
  // Setting a value doesn't create its key; create_key has to come first.
  EXPECT_FALSE(reg.set_value("Software\\Nope", "", "x").ok());
  ASSERT_TRUE(reg.delete_key(key).ok());
  EXPECT_FALSE(reg.key_exists(key));
  EXPECT_FALSE(reg.key_exists(key + "\\command"));
  // Creating the deep key made its parents as well, and deleting it leaves them in place.
  EXPECT_TRUE(reg.key_exists("Software\\Classes"));
  EXPECT_TRUE(reg.delete_key(key).ok());  // a missing key is no error
}

}  // namespace
}  // namespace korvalin::testing
