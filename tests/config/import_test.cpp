/*
 * Checks how ~/.ssh/config is split into host blocks and how those blocks become server entries.
 * The parser is tested alone on a table of texts. The import runs as a command against a private
 * home folder and is judged by its reply, the number of entries added, and by the reloaded
 * servers.toml. It saves only when there is something to add, so several tests check that
 * servers.toml does not exist or has not changed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/config_file.hpp"
#include "config/ssh_config_import.hpp"
#include "config_env.hpp"
#include "support/dispatch.hpp"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using config::HostBlock;

TEST(ParseSshConfig, ReadsOnlyTheKeywordsItNeeds) {
  struct Case {
    const char* text;
    std::vector<HostBlock> blocks;
  };
  // The defaults are what the parser leaves for absent keywords, so a case spells out only what
  // its text sets.
  const auto block = [](std::string name, std::string host = "", std::string user = "",
                        std::optional<std::string> key = std::nullopt, std::uint16_t port = 22) {
    return HostBlock{std::move(name), std::move(host), std::move(user), std::move(key), port};
  };
  // A Host line with only patterns still opens a block, with an empty name. Otherwise its keywords
  // would fall to the block before it: "User star" would land in "a". A Match line opens none, so
  // "User matched" goes to "real".
  const Case cases[] = {
      {"Host web\n  HostName 10.0.0.5\n  User deploy\n  Port 2222\n  IdentityFile ~/.ssh/id_ed25519\n",
       {block("web", "10.0.0.5", "deploy", "~/.ssh/id_ed25519", 2222)}},
      // keywords in any case, values trimmed and unquoted, CRLF line ends
      {"HOST  web \r\n\thostname \"quoted.example\" \r\nUSER\t root\r\nport 2200\r\n",
       {block("web", "quoted.example", "root", std::nullopt, 2200)}},
      // the first word without a pattern names the block
      {"Host *.corp gw\nHost a b\nHost *\nUser star\nHost *.corp ?db\n",
       {block("gw"), block("a"), block("", "", "star"), block("")}},
      // ports that are not a number from 0 to 65535 are 22
      {"Host a\nPort abc\nHost b\nPort 70000\nHost c\nPort\nHost d\nPort 0\nHost e\nPort +2022\nHost f\nPort 22x\n",
       {block("a"), block("b"), block("c"), block("d", "", "", std::nullopt, 0), block("e", "", "", std::nullopt, 2022),
        block("f")}},
      // "Port=2222" is not the keyword Port; the last value of a keyword counts
      {"Host a\nPort=2222\nUser one\nUser two\n", {block("a", "", "two")}},
      // comments, lines before the first Host, and keywords nobody reads
      {"User nobody\n# Host x\n   # Host y\nHost real\nMatch host other\nUser matched\nProxyCommand rm -rf /\n"
       "Include ~/.ssh/other\nHostName h # not a comment\n",
       {block("real", "h # not a comment", "matched")}},
      {"", {}},
      {"Host last", {block("last")}},
      // Unicode white space separates and trims too
      {"Host\u3000서버\u00a0two\n", {block("서버")}},
  };
  for (const auto& c : cases) EXPECT_EQ(config::parse_ssh_config(c.text), c.blocks) << c.text;
}

class Import : public ::testing::Test {
 protected:
  testing::ConfigEnv env;
  // Unset here because USERNAME is looked at before USER, and a value from the machine running the
  // tests would hide "envuser".
  testing::ScopedEnv username{"USERNAME", nullptr};
  testing::ScopedEnv user{"USER", std::string("envuser")};
  std::shared_ptr<AppCore> app = testing::make_app_core();

  // Replaces the whole file, so a second call in one test drops the earlier hosts.
  void ssh_config(const std::string& text) {
    fs::create_directories(env.home() / ".ssh");
    testing::write_file(env.home() / ".ssh" / "config", text);
  }
  Reply import() { return testing::dispatch(app, "import_ssh_config", "{}").reply; }
  std::vector<config::Server> servers() {
    auto c = config::load_config_file();
    EXPECT_TRUE(c) << c.error();
    return c ? c->servers : std::vector<config::Server>{};
  }
};

TEST_F(Import, NoSshConfigAddsNothingAndCreatesNothing) {
  const auto r = import();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.json, "0");
  EXPECT_FALSE(fs::exists(env.config()));
}

TEST_F(Import, ABlockBecomesAnEntryOfTheSshConfigFolder) {
  ssh_config(
      "Host web\n  HostName 10.0.0.5\n  User deploy\n  Port 2222\n  IdentityFile ~/.ssh/id_ed25519\n"
      "Host bare\nHost keyed\n  IdentityFile ~\\odd\\key\n");
  const auto r = import();
  ASSERT_TRUE(r.ok) << r.error;
  // The count covers the three Host blocks, including the one without any keywords.
  EXPECT_EQ(r.json, "3");
  const auto s = servers();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].name, "web");
  EXPECT_EQ(s[0].kind, "ssh");
  EXPECT_EQ(s[0].folder, std::optional<std::string>("SSH config"));
  EXPECT_EQ(s[0].host, "10.0.0.5");
  EXPECT_EQ(s[0].port, 2222);
  EXPECT_EQ(s[0].user, "deploy");
  EXPECT_EQ(s[0].auth, "key");
  // The leading "~" is replaced by the private HOME, so the stored path is absolute.
  EXPECT_EQ(s[0].keyRef, std::optional<std::string>(env.home().string() + "/.ssh/id_ed25519"));
  EXPECT_EQ(s[0].term, "xterm-256color");
  // Differs from an entry sent through save_server without this key, which gets false.
  EXPECT_TRUE(s[0].applyKorvPreset);
  EXPECT_EQ(s[0].path, std::nullopt);
  EXPECT_EQ(s[0].jump, std::nullopt);
  EXPECT_EQ(s[0].startup, std::nullopt);
  // 36 characters is the length of a hyphenated UUID.
  EXPECT_EQ(s[0].id.size(), 36u);
  // no HostName: the name; no User: the environment; no IdentityFile: the agent
  EXPECT_EQ(s[1].host, "bare");
  EXPECT_EQ(s[1].user, "envuser");
  EXPECT_EQ(s[1].auth, "agent");
  EXPECT_EQ(s[1].keyRef, std::nullopt);
  // only "~/" is expanded
  EXPECT_EQ(s[2].keyRef, std::optional<std::string>("~\\odd\\key"));
  // the folder is written into the entries only
  auto c = config::load_config_file();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->folders.empty());
}

TEST_F(Import, UserFallsBackFromUsernameToUserToRoot) {
  ssh_config("Host a\n");
  {
    testing::ScopedEnv name("USERNAME", std::string(""));  // set, even empty, it wins
    ASSERT_TRUE(import().ok);
  }
  // Imported entries are appended, so the last one comes from this run. The inner scope has ended
  // by now, and USERNAME is unset again for the next import.
  EXPECT_EQ(servers().back().user, "");
  ssh_config("Host b\n");
  {
    // With USERNAME already unset by the fixture, neither variable is left and "root" is used.
    testing::ScopedEnv none("USER", nullptr);
    ASSERT_TRUE(import().ok);
  }
  EXPECT_EQ(servers().back().user, "root");
}

TEST_F(Import, NamesAlreadySavedAreSkippedButRepeatsInTheFileAllComeIn) {
  // Names are compared with the entries stored before the run, not with those added during it. So
  // "web" is skipped, both "db" blocks come in, and "WEB" counts as a different name, which makes
  // 3.
  ASSERT_TRUE(testing::dispatch(app, "save_server", R"({"server":{"name":"web","host":"elsewhere"}})").reply.ok);
  ssh_config("Host web\nHostName a\nHost db\nHostName b\nHost db\nHostName c\nHost WEB\n");
  const auto r = import();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.json, "3");
  const auto s = servers();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].host, "elsewhere");
  EXPECT_EQ(s[1].host, "b");
  EXPECT_EQ(s[2].host, "c");
  EXPECT_NE(s[1].id, s[2].id);
  EXPECT_EQ(s[3].name, "WEB");
}

TEST_F(Import, ASecondRunAddsNothingAndDoesNotRewriteTheFile) {
  ssh_config("Host a\nHost b\n");
  ASSERT_EQ(import().json, "2");
  // A save would drop this comment, so the equal text below proves that the file was not written
  // again.
  env.write_config(env.config_text() + "# untouched\n");
  const std::string before = env.config_text();
  const auto again = import();
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.json, "0");
  EXPECT_EQ(env.config_text(), before);
}

TEST_F(Import, OnlyPatternsAddNothingAndSaveNothing) {
  // Blocks without a name are skipped, which leaves nothing to add and thus nothing to save.
  ssh_config("Host *\n  User x\nHost *.corp ?db\n  HostName y\n");
  EXPECT_EQ(import().json, "0");
  EXPECT_FALSE(fs::exists(env.config()));
}

TEST_F(Import, AnUnreadableSshConfigIsAnError) {
  fs::create_directories(env.home() / ".ssh" / "config" / "x");
  EXPECT_EQ(import().error, "read config: Is a directory (os error 21)");
  // The folder has to go before a file can take its name.
  fs::remove_all(env.home() / ".ssh" / "config");
  ssh_config("Host caf\xE9\n");
  // The byte E9 needs two continuation bytes and is followed by a line end, so the text is refused
  // as a whole and no host is imported from it.
  EXPECT_EQ(import().error, "read config: the file is not valid UTF-8");
  EXPECT_FALSE(fs::exists(env.config()));
}

}  // namespace
}  // namespace korvalin
