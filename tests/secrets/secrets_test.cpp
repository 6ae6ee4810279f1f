// Secrets against the real secret service this suite runs with (tests/support/with-keyring).
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "config/secrets.hpp"
#include "run_process.hpp"
#include "support/dispatch.hpp"
#include "support/memory_credential_store.hpp"
#include "util/uuid.hpp"

namespace korvalin {
namespace {

using testing::dispatch;
using testing::run_process;

// Writes go through the dispatcher as commands, while secrets are read back through the config
// layer, because a has_secret reply carries only true or false. The keyring outlives a single
// test, so each test works on a new random id and does not meet entries left by another.
class Secrets : public ::testing::Test {
 protected:
  std::shared_ptr<AppCore> app = testing::make_app_core();
  const std::string id = new_uuid_v4();

  Reply call(const std::string& command, const Json& args) { return dispatch(app, command, args.dump()).reply; }
  Reply has(const std::string& server_id) { return call("has_secret", {{"serverId", server_id}}); }
  Reply set(const std::string& server_id, const std::string& secret) {
    return call("set_secret", {{"serverId", server_id}, {"secret", secret}});
  }
  // A failed read is recorded as a test failure and then looks like an absent secret, so nullopt
  // means "absent" only when no failure was reported.
  std::optional<std::string> read(const std::string& server_id) {
    auto secret = config::read_secret(server_id);
    EXPECT_TRUE(secret.ok()) << secret.error();
    return secret.ok() ? *secret : std::nullopt;
  }
  // What an independent client of the secret service finds for the entry.
  std::string search_with_secret_tool(const std::string& account) {
    return run_process({"secret-tool", "search", "--all", "service", "Korvalin", "account", account}, {}).out;
  }
};

// Matches may overlap, because the search resumes one character after the last hit: "aa" is
// counted twice in "aaa".
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Secrets, SetReadReplaceAndDelete) {
  EXPECT_EQ(has(id).json, "false");
  EXPECT_EQ(read(id), std::nullopt);

  auto r = set(id, "first");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(has(id).json, "true");
  EXPECT_EQ(read(id), "first");

  ASSERT_TRUE(set(id, "second").ok);
  EXPECT_EQ(read(id), "second");
  const std::string found = search_with_secret_tool(id);
  // Exactly one hit shows that the second write replaced the entry instead of adding another one
  // under the same service and account.
  EXPECT_EQ(count_of(found, "secret = "), 1) << found;
  EXPECT_NE(found.find("secret = second"), std::string::npos) << found;
  EXPECT_NE(found.find("label = " + id + ".Korvalin"), std::string::npos) << found;

  config::delete_secret(id);
  EXPECT_EQ(has(id).json, "false");
  EXPECT_EQ(search_with_secret_tool(id).find("secret = "), std::string::npos);
  config::delete_secret(id);  // a missing entry is no error
  EXPECT_EQ(has(id).json, "false");
}

TEST_F(Secrets, StoresTheTextExactlyAsSent) {
  // The explicit length 10 (3 + 1 + 6) keeps the zero byte and the text behind it; built from the
  // literal alone, the string would end after "nul".
  const std::string secrets[] = {"", "  padded\t", "line\nbreak", std::string("nul\0inside", 10),
                                 "\xED\x8C\xA8\xEC\x8A\xA4\xEC\x9B\x8C\xEB\x93\x9C \xF0\x9F\x94\x91"};
  for (const auto& secret : secrets) {
    const std::string entry = new_uuid_v4();
    ASSERT_TRUE(set(entry, secret).ok);
    EXPECT_EQ(has(entry).json, "true") << "an empty secret is still a secret";
    EXPECT_EQ(read(entry), secret);
  }
}

TEST_F(Secrets, EntriesAreSeparateAndTheAccountIsExactText) {
  ASSERT_TRUE(set(id, "mine").ok);
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The lookup must neither fold case nor trim: the upper-case id and the id with a trailing space
  // are different accounts.
  EXPECT_EQ(has(upper).json, "false");
  EXPECT_EQ(has(id + " ").json, "false");
  ASSERT_TRUE(set("", "for the empty id").ok);
  EXPECT_EQ(read(""), "for the empty id");
  EXPECT_EQ(read(id), "mine");
  // Unlike a random id, the empty account is the same in every run, so it must not stay behind.
  config::delete_secret("");
}

TEST_F(Secrets, LimitsOfTheStoreAreEnforced) {
  // 513 characters is the longest account the store takes and 514 the first it refuses, for
  // looking up as well as for writing.
  const std::string longest_account(513, 'a');
  EXPECT_TRUE(set(longest_account, "x").ok);
  EXPECT_EQ(has(longest_account).json, "true");
  config::delete_secret(longest_account);

  const std::string too_long_account(514, 'a');
  for (const auto& reply : {has(too_long_account), set(too_long_account, "x")}) {
    ASSERT_FALSE(reply.ok);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(reply.error.rfind("keyring: ", 0), 0u) << reply.error;
  }
  EXPECT_EQ(config::read_secret(too_long_account).error(), has(too_long_account).error);

  // 1,280 UTF-16 code units fit; characters beyond the basic plane take two.
  ASSERT_TRUE(set(id, "kept").ok);
  // 640 four-byte characters take 2,560 bytes but exactly 1,280 code units, so a limit counted in
  // bytes or in characters would not pass both this test and the one with an extra "p" below.
  std::string emoji;
  for (int i = 0; i < 640; ++i) emoji += "\xF0\x9F\x94\x91";
  // The second text ends in a three-byte character that is one code unit: 1,279 + 1 = 1,280 units,
  // though 1,282 bytes.
  const std::string fits[] = {std::string(1280, 'p'), std::string(1279, 'p') + "\xED\x95\x9C", emoji};
  for (const auto& secret : fits) {
    auto r = set(id, secret);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(read(id), secret);
  }
  // The loop above left its last text in the entry; a known value is put back so that the refused
  // writes can be shown to leave it alone.
  ASSERT_TRUE(set(id, "kept").ok);
  for (const auto& secret : {std::string(1281, 'p'), emoji + "p"}) {
    auto r = set(id, secret);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("keyring set: ", 0), 0u) << r.error;
    EXPECT_EQ(r.error.find("ppp"), std::string::npos) << "the secret must not show in the error";
    EXPECT_EQ(read(id), "kept") << "a refused write keeps the previous secret";
  }
}

// The shell's printf receives \377 and writes the byte 0xFF, which cannot occur in UTF-8.
TEST_F(Secrets, AStoredSecretThatIsNotUtf8IsAReadError) {
  // Another client of the secret service stores bytes that are not text under our service and account.
  auto planted = run_process(
      {"sh", "-c", "printf 'ab\\377' | secret-tool store --label=planted service Korvalin account " + id}, {});
  // A pipeline's exit status is that of its last command, so zero means that secret-tool stored
  // the entry.
  ASSERT_EQ(planted.exit_code, 0);
  auto secret = config::read_secret(id);
  ASSERT_FALSE(secret.ok());
  EXPECT_EQ(secret.error().rfind("keyring get: ", 0), 0u) << secret.error();
  EXPECT_EQ(has(id).json, "true") << "the entry is found without its secret being read";
  config::delete_secret(id);
  EXPECT_EQ(has(id).json, "false");
}

// In a keyring of its own (a nested private secret service), which it locks: has_secret finds the entry with a
// plain search. A read would ask the keyring to unlock, which raises a prompt on the user's desktop (here the
// prompt cannot show, and the read answers that there is no secret).
TEST(SecretsInALockedKeyring, HasSecretFindsAnEntryWithoutUnlocking) {
  const std::string service = "--dest=org.freedesktop.secrets /org/freedesktop/secrets";
  const std::string login = "/org/freedesktop/secrets/collection/login";
  // In the script "$1" is the probe, since sh takes the first word after the script as $0. The
  // entry is stored before the lock, as storing needs an open keyring. The && chain stops at the
  // first failing step, and the reply to Lock is discarded, which leaves the probe's two lines
  // followed by the Locked property.
  const std::string script =
      "printf pw | secret-tool store --label=planted service Korvalin account locked-entry && "
      "dbus-send --session --print-reply " +
      service + " org.freedesktop.Secret.Service.Lock array:objpath:" + login +
      " >/dev/null && \"$1\" has_secret locked-entry && \"$1\" has_secret no-such-entry && "
      "dbus-send --session --print-reply --dest=org.freedesktop.secrets " +
      login + " org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked";
  auto r = run_process({WITH_KEYRING, "sh", "-c", script, "sh", KEYRING_PROBE}, {});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("ok true\nok false\n"), std::string::npos) << r.out;
  // The property is read after both lookups, so true here means that neither of them left the
  // keyring unlocked.
  EXPECT_NE(r.out.find("boolean true"), std::string::npos) << "the keyring stays locked:\n" << r.out;
}

// Each of the eight threads owns one entry, so a mismatch means that calls disturb each other, not
// that two writers raced for the same account.
TEST_F(Secrets, ManyThreadsAtOnce) {
  std::vector<std::string> ids(8);
  for (auto& i : ids) i = new_uuid_v4();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const auto& entry : ids) {
    threads.emplace_back([&, entry] {
      for (int round = 0; round < 5; ++round) {
        // The round number makes every secret new, so a read that still returned the previous
        // round's text would count as a failure.
        const std::string secret = entry + "#" + std::to_string(round);
        auto stored = set(entry, secret);
        auto back = config::read_secret(entry);
        if (!stored.ok || !back.ok() || *back != secret) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (const auto& entry : ids) config::delete_secret(entry);
}

// Without a reachable secret service; each case in a fresh process, since a process keeps its bus connection.
TEST(SecretsWithoutService, CallsFailWithTheKeyringTexts) {
  const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  auto has_secret = run_process({KEYRING_PROBE, "has_secret", "some-id"}, env);
  // The probe exits with 0 even when the operation fails; the failure shows only in the line it
  // prints.
  EXPECT_EQ(has_secret.exit_code, 0);
  EXPECT_EQ(has_secret.out.rfind("error keyring get: ", 0), 0u) << has_secret.out;
  auto set_secret = run_process({KEYRING_PROBE, "set_secret", "some-id", "hunter2"}, env);
  EXPECT_EQ(set_secret.out.rfind("error keyring set: ", 0), 0u) << set_secret.out;
  EXPECT_EQ(set_secret.out.find("hunter2"), std::string::npos);
}

// The in-memory store other subsystems' tests use answers through the same texts.
TEST(MemoryCredentialStore, StandsInForTheSecretService) {
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  platform::ScopedCredentialStore scoped(store);
  auto app = testing::make_app_core();
  EXPECT_EQ(dispatch(app, "has_secret", R"({"serverId":"a"})").reply.json, "false");
  EXPECT_TRUE(dispatch(app, "set_secret", R"({"serverId":"a","secret":""})").reply.ok);
  EXPECT_EQ(dispatch(app, "has_secret", R"({"serverId":"a"})").reply.json, "true");
  EXPECT_EQ(store->size(), 1u);
  store->set_unavailable("no bus");
  // has_secret reports under "keyring get: " although it hands out no secret, the same prefix that
  // a failed read has.
  EXPECT_EQ(dispatch(app, "has_secret", R"({"serverId":"a"})").reply.error, "keyring get: no bus");
  EXPECT_EQ(dispatch(app, "set_secret", R"({"serverId":"a","secret":"x"})").reply.error, "keyring set: no bus");
  store->set_unavailable(std::nullopt);
  config::delete_secret("a");
  EXPECT_EQ(store->size(), 0u);
  // Three has_secret, two set_secret and one delete make six. The two calls refused while the
  // store was unavailable count as well; size and set_unavailable do not.
  EXPECT_EQ(store->calls(), 6);
}

}  // namespace
}  // namespace korvalin
