// Saves through a symbolic link (a file kept in a dotfiles folder and linked into the configuration folder) replace
// the linked file and keep the link.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/own_commands.hpp"
#include "config/known_hosts.hpp"
#include "config_env.hpp"
#include "desktop/context_menu.hpp"
#include "support/dispatch.hpp"

namespace korvalin {
namespace {

namespace fs = std::filesystem;

// One of the files saved by replacing it, how to save it, and what a save leaves in it.
struct LinkedFile {
  const char* name;
  // Saves; the error text when the writer reports one (known_hosts saves report nothing).
  std::function<std::optional<std::string>()> save;
  const char* marker;
  const char* empty;  // the file's content with nothing in it
};

const LinkedFile kFiles[] =
    {
        {"servers.toml",
         [] {
  auto r = testing::dispatch(testing::make_app_core(), "save_folders", R"({"folders":["Work"]})");
  return r.reply.ok ? std::nullopt : std::optional(r.reply.error);
         },
         "Work", ""},
        {"known_hosts",
         [] {
  config::save_known_host("h", 22, "ssh-ed25519", "SHA256:abc");
  return std::optional<std::string>();
         },
         "h:22:ssh-ed25519 SHA256:abc", ""},
                 {"registry.json",
                  [] {
  auto r = desktop::current_user_registry().create_key("Software\\Linked");
  return r ? std::nullopt : std::optional(r.error());
                  },
                  "Software\\\\Linked", "{}\n"},
    };

class LinkedFiles : public ::testing::TestWithParam<LinkedFile> {};

TEST_P(LinkedFiles, ASaveReplacesTheLinkedFileAndKeepsTheLink) {
  const LinkedFile& f = GetParam();
  testing::ConfigEnv env;
  fs::create_directories(env.folder());
  const fs::path dotfiles = env.home() / "dotfiles";
  fs::create_directories(dotfiles);
  const fs::path link = env.folder() / f.name;

  // A relative link to an existing file, through a second link.
  testing::write_file(dotfiles / f.name, f.empty);
  fs::create_symlink(fs::path(f.name), dotfiles / (std::string(f.name) + ".link"));
  fs::create_symlink(fs::path("../../dotfiles") / (std::string(f.name) + ".link"), link);
  EXPECT_EQ(f.save(), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(dotfiles / (std::string(f.name) + ".link")));
  EXPECT_NE(testing::read_file(dotfiles / f.name).find(f.marker), std::string::npos);
  EXPECT_FALSE(fs::exists(env.folder() / (std::string(f.name) + ".tmp")));
  EXPECT_FALSE(fs::exists(dotfiles / (std::string(f.name) + ".tmp")));
}

TEST_P(LinkedFiles, ADanglingLinkIsWrittenThroughWhereItsFolderExists) {
  const LinkedFile& f = GetParam();
  testing::ConfigEnv env;
  fs::create_directories(env.folder());
  const fs::path dotfiles = env.home() / "dotfiles";
  fs::create_directories(dotfiles);
  const fs::path link = env.folder() / f.name;

  fs::create_symlink(dotfiles / f.name, link);
  EXPECT_EQ(f.save(), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(link));
  ASSERT_TRUE(fs::is_regular_file(dotfiles / f.name));
  EXPECT_NE(testing::read_file(dotfiles / f.name).find(f.marker), std::string::npos);
}

TEST_P(LinkedFiles, ADanglingLinkIntoAMissingFolderFailsTheSave) {
  const LinkedFile& f = GetParam();
  testing::ConfigEnv env;
  fs::create_directories(env.folder());
  const fs::path missing = env.home() / "gone";
  const fs::path link = env.folder() / f.name;

  fs::create_symlink(missing / f.name, link);
  const auto error = f.save();
  if (std::string(f.name) == "servers.toml") {
    EXPECT_EQ(error, "write " + (missing / "servers.toml.tmp").string() + ": No such file or directory (os error 2)");
  } else if (std::string(f.name) == "registry.json") {
    EXPECT_EQ(error, "No such file or directory (os error 2)");
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(missing));
}

INSTANTIATE_TEST_SUITE_P(Files, LinkedFiles, ::testing::ValuesIn(kFiles), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
});

}  // namespace
}  // namespace korvalin
