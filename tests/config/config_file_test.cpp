/*
 * Checks how servers.toml is located, read and replaced, above all that a failed load or save
 * leaves its content as it was and reports the path and the cause. The tests arrange a file system
 * state, run commands through the dispatcher, and then inspect the reply, the file and the
 * temporary file beside it. A save first writes servers.toml.tmp and then renames it over
 * servers.toml, and separate tests make each of these two steps fail. One test needs a private
 * mount namespace, and another needs a probe program named by KORVALIN_CONFIG_PROBE.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "config/config_file.hpp"
#include "config/paths.hpp"
#include "config/toml_read.hpp"
#include "config_env.hpp"
#include "support/dispatch.hpp"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using testing::dispatch;
using testing::make_app_core;

// Every command that changes servers.toml, with arguments it accepts.
struct Writer {
  const char* command;
  const char* payload;
};
// The payloads are valid on purpose, so in the test below only the file can be the cause of a
// failure. A new command that changes servers.toml belongs in this table.
const Writer kWriters[] = {
    {"save_server", R"({"server":{"name":"n"}})"},
    {"delete_server", R"({"id":"x"})"},
    {"save_server_order", R"({"ids":["a"]})"},
    {"save_folders", R"({"folders":["f"]})"},
    {"save_snippets", R"({"snippets":[]})"},
    {"save_settings", R"({"settings":{}})"},
    {"import_ssh_config", "{}"},
};

// import_ssh_config only loads servers.toml when ~/.ssh/config has a block to add.
void give_ssh_config(const testing::ConfigEnv& env) {
  fs::create_directories(env.home() / ".ssh");
  testing::write_file(env.home() / ".ssh" / "config", "Host web\n  HostName 10.0.0.5\n");
}

TEST(ConfigFile, AFileThatCannotBeParsedFailsEveryChangeAndIsNeverOverwritten) {
  testing::ConfigEnv env;
  give_ssh_config(env);
  const std::string broken = "version = 1\n[[servers]]\nhost = \"h\"\n# the entry has no name\n";
  env.write_config(broken);
  auto app = make_app_core();
  const std::string expected = "parse " + env.config().string() + ": missing field `name` at line 2, column 1";
  EXPECT_EQ(dispatch(app, "load_config", "{}").reply.error, expected);
  // Each of these commands loads the file before it writes, so the parse error stops it before
  // even the temporary file is created.
  for (const auto& w : kWriters) {
    const auto r = dispatch(app, w.command, w.payload);
    EXPECT_FALSE(r.reply.ok) << w.command;
    EXPECT_EQ(r.reply.error, expected) << w.command;
    EXPECT_EQ(env.config_text(), broken) << w.command;
    EXPECT_FALSE(fs::exists(env.temporary())) << w.command;
  }
}

TEST(ConfigFile, ReadFailuresNameThePathAndTheCause) {
  testing::ConfigEnv env;
  auto app = make_app_core();
  fs::create_directories(env.folder());
  // In UTF-8 the byte E9 opens a three-byte sequence, and the quote after it cannot continue one.
  testing::write_file(env.config(), "theme = \"caf\xE9\"\n");  // Latin-1, not UTF-8
  EXPECT_EQ(dispatch(app, "load_config", "{}").reply.error,
            "read " + env.config().string() + ": the file is not valid UTF-8");
  // The file has to go first, because a folder is now created under the same name.
  fs::remove(env.config());
  fs::create_directories(env.config() / "inside");
  EXPECT_EQ(dispatch(app, "load_config", "{}").reply.error,
            "read " + env.config().string() + ": Is a directory (os error 21)");
  // A save reads the current document first, so it reports the same read error and not a write
  // error.
  EXPECT_EQ(dispatch(app, "save_settings", R"({"settings":{}})").reply.error,
            "read " + env.config().string() + ": Is a directory (os error 21)");
}

TEST(ConfigFile, AnEmptyFileIsTheDefaultsAndAVersionSurvivesSaves) {
  testing::ConfigEnv env;
  auto app = make_app_core();
  env.write_config("");
  auto empty = config::load_config_file();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, config::Config{});
  env.write_config("version = 7\n");
  ASSERT_TRUE(dispatch(app, "save_settings", R"({"settings":{"fontSize":16}})").reply.ok);
  const auto r = dispatch(app, "load_config", "{}");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.reply.json.rfind("{\"version\":7,", 0), 0u) << r.reply.json;
  EXPECT_EQ(env.config_text().rfind("version = 7\n", 0), 0u);
}

TEST(ConfigFile, CommentsAndUnknownKeysAreGoneAfterASave) {
  testing::ConfigEnv env;
  env.write_config("# mine\nextra = 1\n[settings]\nfontSize = 20 # big\nzoom = 2\n[[servers]]\nname = \"a\"\nx = 1\n");
  auto app = make_app_core();
  // An empty order changes no entry, so whatever disappears is lost through loading and saving
  // alone.
  ASSERT_TRUE(dispatch(app, "save_server_order", R"({"ids":[]})").reply.ok);
  const std::string text = env.config_text();
  // The line end before "x = " ties the match to a key at the start of a line, so a longer key
  // ending in x does not count.
  for (const char* gone : {"#", "extra", "zoom", "\nx = "}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
  auto back = config::config_from_toml(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->settings.fontSize, 20u);
  EXPECT_EQ(back->servers.at(0).name, "a");
}

TEST(ConfigFile, ATemporaryFileLeftBehindDoesNotDisturbTheNextSave) {
  testing::ConfigEnv env;
  env.write_config("");
  // Much longer than the new document, so leftover bytes would show up as a parse error below if
  // the old file were not truncated.
  testing::write_file(env.temporary(), std::string(100000, 'j'));
  auto app = make_app_core();
  ASSERT_TRUE(dispatch(app, "save_folders", R"({"folders":["Work"]})").reply.ok);
  // The rename moves the temporary file into place, so nothing is left under its own name.
  EXPECT_FALSE(fs::exists(env.temporary()));
  auto back = config::config_from_toml(env.config_text());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->folders, std::vector<config::Folder>{config::Folder{"Work"}});
}

TEST(ConfigFile, ATemporaryPathThatCannotBeWrittenFailsTheSaveAndKeepsTheFile) {
  testing::ConfigEnv env;
  const std::string old = "[settings]\nfontSize = 20\n";
  env.write_config(old);
  fs::create_directories(env.temporary() / "occupied");  // a non-empty folder where the file must go
  auto app = make_app_core();
  const auto r = dispatch(app, "save_settings", R"({"settings":{}})");
  // The failure comes while writing the temporary file, before the rename, so servers.toml has not
  // been touched yet.
  EXPECT_EQ(r.reply.error, "write " + env.temporary().string() + ": Is a directory (os error 21)");
  EXPECT_EQ(env.config_text(), old);
}

// Makes `path` a mount point of itself, so renaming over it fails (as root too) while it stays readable. Only in a
// private mount namespace: the suite runs under `unshare -m`.
class SelfBindMount {
 public:
  explicit SelfBindMount(const fs::path& path) : path_(path) {
    std::error_code ec;
    // Equal links mean that this process shares the mount namespace of process 1. The mount is
    // then not attempted, because it would be visible outside the test.
    if (fs::read_symlink("/proc/self/ns/mnt", ec) == fs::read_symlink("/proc/1/ns/mnt", ec)) {
      error_ = "not in a private mount namespace: run the suite through ctest (unshare -m)";
      return;
    }
    // A bind mount ignores the file system type and the data, hence the null pointers.
    if (::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) error_ = "bind mount failed";
  }
  ~SelfBindMount() {
    // An empty error_ means that the mount was made, and only then is there something to undo.
    // MNT_DETACH takes the mount away even while it is in use.
    if (error_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  // Empty when the mount is in place. A test must check it before relying on the mount.
  const std::string& error() const { return error_; }

 private:
  fs::path path_;
  std::string error_;
};

TEST(ConfigFile, AFileThatCannotBeReplacedKeepsItsContentAndTheNewDocumentStaysBeside) {
  testing::ConfigEnv env;
  const std::string old = "[[servers]]\nname = \"old\"\n";
  env.write_config(old);
  // Declared after env, so it is unmounted before the temporary folder is removed.
  SelfBindMount mount(env.config());
  ASSERT_EQ(mount.error(), "");
  auto app = make_app_core();
  const auto r = dispatch(app, "save_server", R"({"server":{"name":"new"}})");
  EXPECT_EQ(r.reply.error, "replace " + env.config().string() + ": Device or resource busy (os error 16)");
  EXPECT_EQ(env.config_text(), old);
  // The temporary file already holds the complete new document, the old entry followed by the new
  // one, because only the rename failed.
  auto pending = config::config_from_toml(testing::read_file(env.temporary()));
  ASSERT_TRUE(pending) << pending.error();
  ASSERT_EQ(pending->servers.size(), 2u);
  EXPECT_EQ(pending->servers[1].name, "new");
  // The failure leaves nothing in the lock: the next command runs.
  EXPECT_TRUE(dispatch(app, "load_config", "{}").reply.ok);
}

TEST(ConfigFile, ConfigPathIsTheXdgFileAndIsCreatedOnDemand) {
  testing::ConfigEnv env;
  auto app = make_app_core();
  const auto r = dispatch(app, "config_path", "{}");
  ASSERT_TRUE(r.reply.ok);
  // The reply is a JSON string, so the expected path goes through dump to get the same quotes and
  // escapes.
  EXPECT_EQ(r.reply.json, Json(env.config().string()).dump());
  EXPECT_TRUE(fs::is_directory(env.folder()));
}

TEST(ConfigFile, AConfigurationFolderWhosePathIsNotUtf8IsStillUsed) {
  testing::TempDir dir;
  const std::string raw = (dir.path() / "caf\xE9").string();
  testing::ScopedEnv home("HOME", dir.path().string()), xdg("XDG_CONFIG_HOME", raw);
  auto app = make_app_core();
  ASSERT_TRUE(dispatch(app, "save_folders", R"({"folders":["Work"]})").reply.ok);
  // The folder is used with its raw bytes. Only the reply below shows U+FFFD, the bytes EF BF BD,
  // in place of E9, so that text is for display and does not name the real folder.
  EXPECT_TRUE(fs::exists(raw + "/Korvalin/servers.toml"));
  EXPECT_NE(dispatch(app, "load_config", "{}").reply.json.find("Work"), std::string::npos);
  EXPECT_EQ(dispatch(app, "config_path", "{}").reply.json,
            Json(dir.path().string() + "/caf\xEF\xBF\xBD/Korvalin/servers.toml").dump());
}

// Runs a copy of the probe program from `folder`; its two lines: the path it uses and how loading went.
std::pair<std::string, std::string> probe_from(const fs::path& folder) {
  const char* probe = std::getenv("KORVALIN_CONFIG_PROBE");
  if (probe == nullptr) return {"KORVALIN_CONFIG_PROBE is not set", ""};
  // Copied and not run in place, because the program looks for servers.toml beside its own
  // executable.
  fs::copy_file(probe, folder / "korvalin-probe", fs::copy_options::overwrite_existing);
  FILE* p = ::popen(("'" + (folder / "korvalin-probe").string() + "'").c_str(), "r");
  if (p == nullptr) return {"probe did not start", ""};
  char line[4096];
  std::string first = std::fgets(line, sizeof line, p) ? line : "";
  std::string second = std::fgets(line, sizeof line, p) ? line : "";
  ::pclose(p);
  // fgets keeps the line end, which is cut off here.
  if (!first.empty()) first.pop_back();
  if (!second.empty()) second.pop_back();
  return {first, second};
}

TEST(ConfigFile, AnythingNamedServersTomlBesideTheExecutableIsTheConfiguration) {
  // The probe is a child process and inherits these variables, so its fallback path lies in the
  // private folder too.
  testing::ConfigEnv env;
  testing::TempDir portable;
  testing::write_file(portable / "servers.toml", "version = 5\n");
  auto [path, loaded] = probe_from(portable.path());
  EXPECT_EQ(path, (portable / "servers.toml").string());
  EXPECT_EQ(loaded, "loaded");
  EXPECT_FALSE(fs::exists(env.folder()));  // the XDG folder is not even created

  testing::TempDir with_folder;
  // A folder of that name counts as well. Loading then fails instead of falling back to the XDG
  // file.
  fs::create_directories(with_folder / "servers.toml" / "x");
  std::tie(path, loaded) = probe_from(with_folder.path());
  EXPECT_EQ(path, (with_folder / "servers.toml").string());
  EXPECT_EQ(loaded, "read " + path + ": Is a directory (os error 21)");

  testing::TempDir plain;
  // With nothing beside the executable the XDG path is used, and its absent file still loads.
  std::tie(path, loaded) = probe_from(plain.path());
  EXPECT_EQ(path, env.config().string());
  EXPECT_EQ(loaded, "loaded");
}

}  // namespace
}  // namespace korvalin
