// Saved entries resolved into connection parameters, and the removal of an entry's secret with the entry, against
// the real secret service this suite runs with and a servers.toml in a fresh configuration folder per test.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/commands.hpp"
#include "config/config_file.hpp"
#include "config/paths.hpp"
#include "config/secrets.hpp"
#include "run_process.hpp"
#include "ssh/connect_params.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"
#include "util/uuid.hpp"

namespace korvalin {
namespace {

using config::Config;
using config::Server;

// Every field of the record, so that a failed comparison shows which one differs.
OutJson fields_of(const ssh::ConnectParams& p) {
  // An absent value becomes null and an empty string stays "", so a comparison can tell the two
  // apart.
  const auto text_or_null = [](const std::optional<std::string>& v) { return v ? OutJson(*v) : OutJson(nullptr); };
  OutJson forwards = OutJson::array();
  for (const auto& f : p.forwards) forwards.push_back(OutJson::array({f.localPort, f.remoteHost, f.remotePort}));
  return {{"host", p.host},
          {"port", p.port},
          {"user", p.user},
          {"auth", p.auth},
          {"serverId", text_or_null(p.serverId)},
          {"password", text_or_null(p.password)},
          {"keyPath", text_or_null(p.keyPath)},
          {"passphrase", text_or_null(p.passphrase)},
          {"term", p.term},
          {"cols", p.cols},
          {"rows", p.rows},
          {"startup", text_or_null(p.startup)},
          {"applyKorvPreset", p.applyKorvPreset},
          {"jumpServerId", text_or_null(p.jumpServerId)},
          {"forwards", forwards}};
}

// An SSH entry with every field away from its default.
Server full_entry(std::string id, std::string auth) {
  // With values unlike the defaults, a field that was dropped and a field that was wrongly carried
  // over both show up in a comparison.
  Server s;
  s.id = std::move(id);
  s.name = "prod";
  s.folder = "Work";
  s.host = "10.0.0.5";
  s.port = 2222;
  s.user = "deploy";
  s.auth = std::move(auth);
  s.keyRef = "/keys/id_ed25519";
  s.jump = "bastion";
  s.term = "vt100";
  s.startup = "tmux new -A -s main";
  s.applyKorvPreset = true;
  s.forwards = {config::Forward{8080, "localhost", 80}};
  s.tags = {"prod"};
  return s;
}

// Tests write entries with store, put secrets into the keyring with set_secret and check through
// resolve what server_connect_params makes of both. Member order counts: dir must exist before
// config_home points XDG_CONFIG_HOME at it, and is destroyed after it. The folder is new for each
// test but the keyring is shared, hence the list of accounts to remove.
class SavedEntries : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv config_home{"XDG_CONFIG_HOME", dir.path().string()};
  std::filesystem::path file = dir / "Korvalin/servers.toml";
  std::vector<std::string> accounts;  // secrets this test stored, removed at its end

  // Guards the user's own servers.toml: if the path did not lead into the temporary folder, this
  // fatal failure would keep the test body, and so its writes, from running.
  void SetUp() override { ASSERT_EQ(config::config_file_path(), file.string()); }
  void TearDown() override {
    // An account may be listed twice or be gone already; deleting a missing entry is no error.
    for (const auto& a : accounts) config::delete_secret(a);
  }

  // Saves a configuration of just these entries, so anything an earlier call stored and this one
  // does not pass is gone from the file. Secrets are not touched.
  void store(std::vector<Server> servers) {
    Config c;
    c.servers = std::move(servers);
    auto saved = config::save_config_file(c);
    ASSERT_TRUE(saved) << saved.error();
  }
  std::vector<std::string> stored_ids() {
    auto c = config::load_config_file();
    EXPECT_TRUE(c) << c.error();
    std::vector<std::string> ids;
    if (c)
      for (const auto& s : c->servers) ids.push_back(s.id);
    return ids;
  }
  void set_secret(const std::string& account, const std::string& secret) {
    // Noted before the write, so that TearDown tries to remove the account whatever becomes of the
    // write.
    accounts.push_back(account);
    auto r = config::set_secret(account, secret);
    ASSERT_TRUE(r) << r.error();
  }
  std::optional<std::string> secret_of(const std::string& account) {
    auto s = config::read_secret(account);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : std::nullopt;
  }
  // A failed resolution is recorded as a test failure and yields an empty value, so callers can
  // index the result without checking it first. Tests that expect an error call
  // server_connect_params directly.
  OutJson resolve(const std::string& id) {
    auto p = ssh::server_connect_params(id);
    EXPECT_TRUE(p) << id << ": " << p.error();
    return p ? fields_of(*p) : OutJson();
  }
};

TEST_F(SavedEntries, TheSecretGoesWhereTheMethodSaysAndThePaneSettingsAreNotTaken) {
  struct Case {
    std::string auth;
    bool as_password;
    bool as_passphrase;
  };
  // The method is compared as exact text. "Password" and "KEY" therefore behave like "agent" and
  // the empty method: the entry resolves, but its secret goes into neither field.
  const Case cases[] = {
      {"password", true, false},  {"key", false, true},  {"agent", false, false},
      {"Password", false, false}, {"KEY", false, false}, {"", false, false},
  };
  std::vector<Server> servers;
  for (const auto& c : cases) servers.push_back(full_entry(new_uuid_v4(), c.auth));
  store(servers);
  // Every entry gets a secret, so a null in the result comes from the method and not from an empty
  // keyring.
  for (const auto& s : servers) set_secret(s.id, "secret of " + s.id);

  for (std::size_t i = 0; i < servers.size(); ++i) {
    const Server& s = servers[i];
    const std::string secret = "secret of " + s.id;
    // Host, port, user, method, key path and jump come from the entry. Its vt100, startup command,
    // preset and forward do not: the result has xterm-256color, 80 by 24, no startup, no preset
    // and an empty list of forwards instead.
    const OutJson expected = {{"host", "10.0.0.5"},
                              {"port", 2222},
                              {"user", "deploy"},
                              {"auth", s.auth},
                              {"serverId", s.id},
                              {"password", cases[i].as_password ? OutJson(secret) : OutJson(nullptr)},
                              {"keyPath", "/keys/id_ed25519"},
                              {"passphrase", cases[i].as_passphrase ? OutJson(secret) : OutJson(nullptr)},
                              {"term", "xterm-256color"},
                              {"cols", 80},
                              {"rows", 24},
                              {"startup", nullptr},
                              {"applyKorvPreset", false},
                              {"jumpServerId", "bastion"},
                              {"forwards", OutJson::array()}};
    EXPECT_EQ(resolve(s.id), expected) << "auth \"" << s.auth << "\"";
  }
}

TEST_F(SavedEntries, WithoutAStoredSecretKeyOrJumpTheFieldsAreAbsent) {
  Server key = full_entry(new_uuid_v4(), "key");
  key.keyRef.reset();
  key.jump.reset();
  const Server password = full_entry(new_uuid_v4(), "password");
  // No secret is stored for these two ids. Both methods look one up, and finding none must still
  // resolve, with the field left null.
  store({key, password});
  for (const auto& s : {key, password}) {
    const OutJson got = resolve(s.id);
    EXPECT_EQ(got["password"], nullptr) << s.auth;
    EXPECT_EQ(got["passphrase"], nullptr) << s.auth;
  }
  EXPECT_EQ(resolve(key.id)["keyPath"], nullptr);
  EXPECT_EQ(resolve(key.id)["jumpServerId"], nullptr);
}

// Neither the kind nor the path changes the outcome; the unset fields show the defaults, port 22
// and method "key". That method also looks for a passphrase, and the new random id has none.
TEST_F(SavedEntries, ALocalEntryResolvesLikeAnyOther) {
  Server local;
  local.id = new_uuid_v4();
  local.kind = "local";
  local.name = "src";
  local.path = "/home/me/src";
  store({local});
  const OutJson expected = {{"host", ""},
                            {"port", 22},
                            {"user", ""},
                            {"auth", "key"},
                            {"serverId", local.id},
                            {"password", nullptr},
                            {"keyPath", nullptr},
                            {"passphrase", nullptr},
                            {"term", "xterm-256color"},
                            {"cols", 80},
                            {"rows", 24},
                            {"startup", nullptr},
                            {"applyKorvPreset", false},
                            {"jumpServerId", nullptr},
                            {"forwards", OutJson::array()}};
  EXPECT_EQ(resolve(local.id), expected);
}

TEST_F(SavedEntries, TheFirstEntryOfAnExactIdIsTakenAndAnUnknownIdIsNotFound) {
  // A missing file counts as a configuration without entries, so the answer is the one for an
  // unknown id and not a read error.
  EXPECT_EQ(ssh::server_connect_params("anything").error(), "server not found") << "no servers.toml at all";

  Server first = full_entry("Shared", "agent");
  first.host = "first";
  Server second = full_entry("Shared", "agent");
  second.host = "second";
  // The unrelated entry in front shows that the search goes by id and not by position; of the two
  // with the same id, the earlier in the file wins.
  store({full_entry("other", "agent"), first, second});
  EXPECT_EQ(resolve("Shared")["host"], "first");
  // Other case, a trailing space and the empty id must all miss, since ids are compared as exact
  // text.
  for (const char* id : {"shared", "Shared ", "", "nobody"})
    EXPECT_EQ(ssh::server_connect_params(id).error(), "server not found") << '"' << id << '"';
}

TEST_F(SavedEntries, AConfigurationThatCannotBeParsedIsTheError) {
  // The table header opens with two brackets and closes with one, which is not valid TOML.
  testing::write_file(file, "[[servers]\nname = \"broken\"\n");
  const auto loaded = config::load_config_file();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().rfind("parse " + file.string() + ": ", 0), 0u) << loaded.error();
  // The loader's error is passed on unchanged, so a broken file is not mistaken for an unknown
  // server.
  EXPECT_EQ(ssh::server_connect_params("x").error(), loaded.error());
}

// Guards against caching: first only the secret changes, then only the file, then the secret is
// removed, and each following resolve must show the change at once.
TEST_F(SavedEntries, EveryCallReadsTheFileAndTheStoreAgain) {
  Server s = full_entry(new_uuid_v4(), "password");
  store({s});
  set_secret(s.id, "one");
  EXPECT_EQ(resolve(s.id)["password"], "one");
  set_secret(s.id, "two");
  EXPECT_EQ(resolve(s.id)["password"], "two");
  s.host = "moved.example";
  s.auth = "key";
  // Rewriting the file leaves the keyring alone, so "two" is still stored and moves from the
  // password to the passphrase with the new method.
  store({s});
  const OutJson after = resolve(s.id);
  EXPECT_EQ(after["host"], "moved.example");
  EXPECT_EQ(after["password"], nullptr);
  EXPECT_EQ(after["passphrase"], "two") << "the stored text counts as the passphrase once the method is key";
  config::delete_secret(s.id);
  EXPECT_EQ(resolve(s.id)["passphrase"], nullptr);
}

// Both ids are 514 characters long, one more than the store takes as an account. The password
// entry fails because its secret is looked up; the agent entry resolves, since its method never
// asks the store.
TEST_F(SavedEntries, AnAccountTheStoreRefusesFailsOnlyTheMethodsThatReadIt) {
  Server password = full_entry(std::string(514, 'p'), "password");
  Server agent = full_entry(std::string(514, 'a'), "agent");
  store({password, agent});
  const auto refused = ssh::server_connect_params(password.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("keyring: ", 0), 0u) << refused.error();
  EXPECT_EQ(refused.error(), config::read_secret(password.id).error());
  EXPECT_EQ(resolve(agent.id)["serverId"], agent.id);
}

// delete_server through the dispatcher, as the window calls it.
class DeleteServer : public SavedEntries {
 protected:
  std::shared_ptr<AppCore> app = testing::make_app_core();
  // Hands back the reply unchecked, so that tests can look at failures as well as successes.
  Reply delete_server(const std::string& id) {
    return testing::dispatch(app, "delete_server", Json{{"id", id}}.dump()).reply;
  }
};

TEST_F(DeleteServer, RemovesTheEntrysSecretAndOnlyThat) {
  store({full_entry("a", "password"), full_entry("b", "key")});
  set_secret("a", "for a");
  set_secret("b", "for b");
  // This account has a secret but no entry in the file, the state that the second half of the test
  // needs.
  set_secret("ghost", "for an entry the file no longer has");

  const Reply r = delete_server("a");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"b"});
  EXPECT_EQ(secret_of("a"), std::nullopt);
  EXPECT_EQ(secret_of("b"), "for b");

  EXPECT_EQ(delete_server("ghost").json, "null");
  EXPECT_EQ(secret_of("ghost"), std::nullopt) << "the secret goes even when no entry matched";
  EXPECT_EQ(delete_server("a").json, "null") << "nothing left to delete is no failure";
}

TEST_F(DeleteServer, AnAccountTheStoreRefusesStillDeletesTheEntry) {
  const std::string long_id(514, 'x');
  store({full_entry(long_id, "password"), full_entry("kept", "agent")});
  // The store refuses this account, so the secret part of the deletion fails. That must not turn
  // into a failed reply, as the entry itself has been removed from the file.
  const Reply r = delete_server(long_id);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"kept"});
}

// Fixes the order inside delete_server: the file is changed first and the secret goes only after
// that worked. The other way round, a failed save would leave an entry that had lost its secret.
// One case fails at saving, the other at loading.
TEST_F(DeleteServer, TheSecretStaysWhenTheFileIsNotChanged) {
  store({full_entry("a", "password")});
  set_secret("a", "for a");
  const std::filesystem::path temporary = dir / "Korvalin/servers.toml.tmp";
  // A folder stands where the temporary file has to be opened, and the folder inside keeps a plain
  // remove from clearing it away.
  std::filesystem::create_directories(temporary / "occupied");  // the save cannot write its temporary file
  const Reply unsaved = delete_server("a");
  EXPECT_EQ(unsaved.error, "write " + temporary.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"a"});
  EXPECT_EQ(secret_of("a"), "for a");
  // Cleared so that the unreadable file is the only obstacle for the second call.
  std::filesystem::remove_all(temporary);

  testing::write_file(file, "not toml = = =\n");
  const Reply unread = delete_server("a");
  EXPECT_EQ(unread.error.rfind("parse ", 0), 0u) << unread.error;
  EXPECT_EQ(secret_of("a"), "for a");
}

// Without a reachable secret service, in a separate process (a process keeps its bus connection).
class WithoutSecretService : public SavedEntries {
 protected:
  // The second variable leads the child to the servers.toml that store wrote from this process.
  testing::ProcessOutput probe(const std::string& op, const std::string& id) {
    return testing::run_process({KEYRING_PROBE, op, id}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                                          {"XDG_CONFIG_HOME", dir.path().string()}});
  }
};

TEST_F(WithoutSecretService, EntriesThatNeedASecretFailAndTheOthersResolve) {
  store({full_entry("pw", "password"), full_entry("key", "key"), full_entry("agent", "agent"),
         full_entry("other-case", "Password")});
  // These two methods need the keyring, so the failed connection becomes the result instead of
  // passing for an absent secret.
  for (const char* id : {"pw", "key"}) {
    const auto out = probe("connect_params", id);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out.rfind("error keyring get: ", 0), 0u) << id << ": " << out.out;
  }
  // The agent method never asks for a secret, so the missing service goes unnoticed; "Password" is
  // no exact match and gets the same treatment.
  EXPECT_EQ(probe("connect_params", "agent").out,
            "ok {\"host\":\"10.0.0.5\",\"auth\":\"agent\",\"hasPassword\":false,\"hasPassphrase\":false}\n");
  EXPECT_EQ(probe("connect_params", "other-case").out,
            "ok {\"host\":\"10.0.0.5\",\"auth\":\"Password\",\"hasPassword\":false,\"hasPassphrase\":false}\n");
  // The entry is looked up before its secret, so an unknown id is reported as such and not as a
  // keyring error.
  EXPECT_EQ(probe("connect_params", "nobody").out, "error server not found\n");
}

TEST_F(WithoutSecretService, DeleteServerStillSucceeds) {
  store({full_entry("pw", "password"), full_entry("kept", "agent")});
  // The secret cannot be removed without the service, yet the reply is a success. The check below
  // reads the file again from this process to see that the entry is really gone.
  EXPECT_EQ(probe("delete_server", "pw").out, "ok null\n");
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace korvalin
