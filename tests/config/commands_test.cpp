/*
 * Runs the commands that change the stored configuration and checks their replies together with
 * what ends up in servers.toml. Most tests follow one path: a starting configuration is written as
 * TOML into a private folder, a JSON payload goes through the dispatcher, and the file is loaded
 * again for comparison. The sorting test and the threaded saves call the config functions directly
 * instead. Fixture tests share nothing with one another, because gtest builds a new fixture, with
 * its own folder and application core, for each of them.
 */
#include "config/commands.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "config/catalogue.hpp"
#include "config/config_file.hpp"
#include "config/toml_write.hpp"
#include "config_env.hpp"
#include "support/dispatch.hpp"

namespace korvalin {
namespace {

using config::Config;
using config::Server;

class Commands : public ::testing::Test {
 protected:
  // Declared before app, so the private folder is in force before the core is built and is still
  // there while the core is destroyed.
  testing::ConfigEnv env;
  std::shared_ptr<AppCore> app = testing::make_app_core();

  Reply call(const char* command, const std::string& payload) { return testing::dispatch(app, command, payload).reply; }
  // Loads through load_config_file, so a test sees what was saved and not what it sent. A failed
  // load marks the test as failed but still returns an empty Config, so check the size before
  // indexing into a list. The error text is evaluated only when the expectation fails.
  Config stored() {
    auto c = config::load_config_file();
    EXPECT_TRUE(c) << c.error();
    return c ? *c : Config{};
  }
  // Bypasses the commands, so a test can start from states that save_server does not produce, such
  // as an entry with an empty id.
  void store(const Config& c) { env.write_config(config::config_to_toml(c)); }
  // Everything except id and name keeps its struct default. The default name "n" is what names()
  // shows for entries a test does not name.
  static Server entry(std::string id, std::string name = "n") {
    Server s;
    s.id = std::move(id);
    s.name = std::move(name);
    return s;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& s : stored().servers) out.push_back(s.name);
    return out;
  }
};

// The match must cover the whole string. The 4 that opens the third group is the version, and one
// of 8, 9, a or b at the start of the fourth group is the variant.
bool is_uuid_v4(const std::string& id) {
  static const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(id, v4);
}

TEST_F(Commands, SaveServerWithOnlyANameStoresEveryDefaultUnderANewId) {
  const auto r = call("save_server", R"({"server":{"name":"box","unknown":1}})");
  ASSERT_TRUE(r.ok) << r.error;
  const Json reply = Json::parse(r.json);
  const std::string id = reply.at("id");
  EXPECT_TRUE(is_uuid_v4(id)) << id;
  // The whole reply is compared, which also fixes the key order, shows unset optional texts as
  // null, and proves that the key `unknown` was dropped.
  EXPECT_EQ(r.json, R"({"id":")" + id +
                        R"(","kind":"ssh","name":"box","folder":null,"path":null,"host":"","port":22,"user":"",)"
                        R"("auth":"key","keyRef":null,"jump":null,"term":"xterm-256color","startup":null,)"
                        R"("applyKorvPreset":false,"forwards":[],"tags":[]})");
  const auto c = stored();
  ASSERT_EQ(c.servers.size(), 1u);
  // The expected entry is built from struct defaults, so the JSON reader and the struct have to
  // agree on them.
  EXPECT_EQ(c.servers[0], entry(id, "box"));
}

TEST_F(Commands, SaveServerReplacesTheFirstEntryOfItsIdWholeOrAppends) {
  Config c;
  Server first = entry("dup", "first");
  // The forwards and the old host are absent from the payload below, so they would survive if the
  // command merged fields instead of replacing the entry.
  first.forwards = {config::Forward{1, "h", 2}};
  first.host = "old-host";
  c.servers = {entry("a"), first, entry("dup", "second")};
  store(c);
  ASSERT_TRUE(call("save_server", R"({"server":{"id":"dup","name":"replaced","port":0}})").ok);
  ASSERT_TRUE(call("save_server", R"({"server":{"id":"brand-new","name":"appended"}})").ok);
  const auto after = stored();
  ASSERT_EQ(after.servers.size(), 4u);
  Server replaced = entry("dup", "replaced");
  replaced.port = 0;
  EXPECT_EQ(after.servers[1], replaced);  // keys left out take their defaults, not the stored values
  // Only the first entry with the id is replaced; a later one with the same id keeps its place and
  // content.
  EXPECT_EQ(after.servers[2].name, "second");
  EXPECT_EQ(after.servers[3], entry("brand-new", "appended"));
}

TEST_F(Commands, AnEntryStoredWithoutIdIsNeverReplacedButCanBeDeleted) {
  Config c;
  c.servers = {entry("", "hand-written"), entry("keep")};
  store(c);
  // An empty id in the payload means "no id yet" and is not looked up. If it were, this save would
  // overwrite "hand-written" instead of appending "new".
  const auto r = call("save_server", R"({"server":{"id":"","name":"new"}})");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(names(), (std::vector<std::string>{"hand-written", "n", "new"}));
  // Deleting compares ids as plain text, so the empty id matches the entry stored without one. The
  // entry "new" stays, because it was given an id when it was saved.
  ASSERT_TRUE(call("delete_server", R"({"id":""})").ok);
  EXPECT_EQ(names(), (std::vector<std::string>{"n", "new"}));
}

TEST_F(Commands, DeleteServerRemovesEveryEntryOfTheIdAndAlwaysRewrites) {
  Config c;
  c.servers = {entry("x", "1"), entry("y", "2"), entry("x", "3")};
  store(c);
  ASSERT_TRUE(call("delete_server", R"({"id":"x"})").ok);
  EXPECT_EQ(names(), std::vector<std::string>{"2"});
  // The comment is a marker: saving writes the document anew without comments, so its
  // disappearance proves a save even when no entry matched.
  env.write_config(env.config_text() + "# hand comment\n");
  const auto r = call("delete_server", R"({"id":"nobody"})");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(env.config_text().find("# hand comment"), std::string::npos);
  EXPECT_EQ(names(), std::vector<std::string>{"2"});
}

// An entry ranks by the last position of its id in the list, and entries not listed follow in
// stored order. For ids A, B, A the rank of A is 2 and that of B is 1, so A0, B1, C2, D3 becomes
// B1, A0, C2, D3.
TEST(SortServersByIds, NamedEntriesFirstInTheirLastPositionOthersAfterInTheirOldOrder) {
  struct Case {
    std::vector<std::string> stored;  // ids, in stored order (names are the ids with their position)
    std::vector<std::string> ids;
    std::vector<std::string> expected;  // names
  };
  // Ids are compared exactly, so "A" matches neither "a" nor " a". Unknown ids are ignored, and
  // entries sharing an id keep their relative order, as s1 and s3 do.
  const Case cases[] = {
      {{"A", "B", "C", "D"}, {}, {"A0", "B1", "C2", "D3"}},
      {{"A", "B", "C", "D"}, {"D", "C", "B", "A"}, {"D3", "C2", "B1", "A0"}},
      {{"A", "B", "C", "D"}, {"D", "B"}, {"D3", "B1", "A0", "C2"}},
      {{"A", "B", "C", "D"}, {"C", "A"}, {"C2", "A0", "B1", "D3"}},
      {{"A", "B", "C", "D"}, {"A", "B", "A"}, {"B1", "A0", "C2", "D3"}},
      {{"A", "B"}, {"B", "A", "B"}, {"A0", "B1"}},
      {{"A", "B"}, {"Z", "B"}, {"B1", "A0"}},
      {{"a", "A", " a"}, {"A", "a "}, {"A1", "a0", " a2"}},
      {{"x", "s", "y", "s"}, {"s", "x"}, {"s1", "s3", "x0", "y2"}},
      {{"only"}, {"nothing"}, {"only0"}},
      {{}, {"a"}, {}},
  };
  for (const auto& c : cases) {
    std::vector<Server> servers;
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
      Server s;
      s.id = c.stored[i];
      // The stored position makes names unique even where ids repeat, so the result shows which of
      // two equal ids came first.
      s.name = c.stored[i] + std::to_string(i);
      servers.push_back(s);
    }
    config::sort_servers_by_ids(servers, c.ids);
    std::vector<std::string> got;
    for (const auto& s : servers) got.push_back(s.name);
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(Commands, SaveServerOrderStoresTheOrderAndSavesEvenWhenNothingMoves) {
  Config c;
  c.servers = {entry("A", "a"), entry("B", "b"), entry("C", "c")};
  store(c);
  ASSERT_TRUE(call("save_server_order", R"({"ids":["C","A"]})").ok);
  EXPECT_EQ(names(), (std::vector<std::string>{"c", "a", "b"}));
  env.write_config(env.config_text() + "# hand comment\n");
  // An empty list leaves the order alone, yet the marker comment goes, so the save is not skipped.
  ASSERT_TRUE(call("save_server_order", R"({"ids":[]})").ok);
  EXPECT_EQ(env.config_text().find("# hand"), std::string::npos);
  EXPECT_EQ(names(), (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(Commands, SaveFoldersKeepsNonBlankFirstOccurrencesUntrimmed) {
  Config c;
  c.servers = {entry("a")};
  c.servers[0].folder = "Gone";
  store(c);
  // Names that are empty or only white space are dropped, including the ideographic space U+3000.
  // The rest are compared untrimmed, so "Work " is kept beside "Work" while the second "Work"
  // goes.
  const auto r = call("save_folders", R"({"folders":["Work"," ","Work","Work ","","Home","\u3000\t"]})");
  ASSERT_TRUE(r.ok) << r.error;
  const auto after = stored();
  EXPECT_EQ(after.folders, (std::vector<config::Folder>{{"Work"}, {"Work "}, {"Home"}}));
  // Removing a folder from the list does not touch entries that still name it.
  EXPECT_EQ(after.servers[0].folder, std::optional<std::string>("Gone"));
}

TEST_F(Commands, SaveSnippetsReplacesTheListAndGivesEachEmptyIdItsOwn) {
  // Covers an absent id, an empty id, a given id and the positional array form. Given ids are kept
  // even when they repeat, as "same" does.
  ASSERT_TRUE(call("save_snippets",
                   R"({"snippets":[{"name":"a","body":"1"},{"id":"","name":"b","body":"2","sendEnter":true},)"
                   R"({"id":"same","name":"c","body":"3"},["same","d","4"]]})")
                  .ok);
  auto s = stored().snippets;
  ASSERT_EQ(s.size(), 4u);
  EXPECT_TRUE(is_uuid_v4(s[0].id));
  EXPECT_TRUE(is_uuid_v4(s[1].id));
  EXPECT_NE(s[0].id, s[1].id);
  EXPECT_TRUE(s[1].sendEnter);
  EXPECT_EQ(s[2].id, "same");
  EXPECT_EQ(s[3], (config::Snippet{"same", "d", "4", false}));
  ASSERT_TRUE(call("save_snippets", R"({"snippets":[]})").ok);
  EXPECT_TRUE(stored().snippets.empty());
}

TEST_F(Commands, SaveSettingsReplacesTheWholeRecordAndKeepsTheRest) {
  Config c;
  c.servers = {entry("keep")};
  c.snippets = {config::Snippet{"s", "n", "b", false}};
  c.folders = {config::Folder{"f"}};
  // Both values differ from the defaults and are left out of the payload, so they would still be
  // there if the settings were merged.
  c.settings.theme = "dracula";
  c.settings.keybinds["x"] = "y";
  store(c);
  ASSERT_TRUE(call("save_settings", R"({"settings":{"fontSize":16,"notAField":1}})").ok);
  const auto after = stored();
  config::Settings expected;
  expected.fontSize = 16;
  EXPECT_EQ(after.settings, expected);
  EXPECT_EQ(after.servers, c.servers);
  EXPECT_EQ(after.snippets, c.snippets);
  EXPECT_EQ(after.folders, c.folders);
  EXPECT_EQ(call("load_config", "{}").json.find("notAField"), std::string::npos);
}

TEST_F(Commands, SaveSettingsLineHeights) {
  struct Case {
    const char* sent;
    const char* shown;
  };
  // 1e39 is beyond the range of a 32-bit float and becomes infinity, which is shown as null. The
  // comma closing each expected text ends the number, so 1.2 cannot match a longer value that
  // merely begins with it.
  for (const Case& c : {Case{"1.2", "\"lineHeight\":1.2,"}, Case{"2", "\"lineHeight\":2.0,"},
                        Case{"1e39", "\"lineHeight\":null,"}, Case{"0", "\"lineHeight\":0.0,"},
                        // a non-finite value goes to the window as null and may come back: it reads as the default
                        Case{"null", "\"lineHeight\":1.0,"}}) {
    const auto r = call("save_settings", std::string(R"({"settings":{"theme":"t","lineHeight":)") + c.sent + "}}");
    ASSERT_TRUE(r.ok) << c.sent << ": " << r.error;
    EXPECT_NE(call("load_config", "{}").json.find(c.shown), std::string::npos) << c.sent;
    EXPECT_EQ(stored().settings.theme, "t");
  }
}

TEST_F(Commands, SaveSettingsAlsoTakesTheArrayOfItsFields) {
  // Elements are taken in field order, and fields past the end of the array get their defaults.
  ASSERT_TRUE(call("save_settings", R"({"settings":["dark","mono",20]})").ok);
  config::Settings expected;
  expected.theme = "dark";
  expected.font = "mono";
  expected.fontSize = 20;
  EXPECT_EQ(stored().settings, expected);
  // The null stands in the eighth place, lineHeight, where it reads as 1.0. The 7 after it is
  // termPadBottom.
  ASSERT_TRUE(call("save_settings", R"({"settings":["t","f",14,100000,"bar",true,false,null,7]})").ok);
  EXPECT_EQ(stored().settings.lineHeight, 1.0f);
  EXPECT_EQ(stored().settings.termPadBottom, 7u);
  ASSERT_TRUE(call("save_settings", R"({"settings":[]})").ok);
  EXPECT_EQ(stored().settings, config::Settings{});
}

// A save loads the file, changes the list and writes it back. Were two of these to overlap, the
// later write would drop the entry of the earlier one.
TEST_F(Commands, ConcurrentSavesLoseNoEntry) {
  constexpr int kThreads = 16, kEach = 4;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kEach; ++i) {
        const Json server = {{"name", "t" + std::to_string(t) + "-" + std::to_string(i)}};
        if (!config::save_server(server)) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  const auto all = names();
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  // The count of 64 alone could hide a lost entry made up for by a doubled one, so the names must
  // be distinct too.
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
}

TEST_F(Commands, AServersTomlWrittenByTheAppReadsBackUnchanged) {
  // Picks values that are easy to lose in TOML: escaped quotes, an empty text that must not turn
  // into an absent one, and below a keybind key containing a dot.
  ASSERT_TRUE(call("save_server",
                   R"({"server":{"id":"s1","name":"a \"q\"","folder":"F","keyRef":"","forwards":[[1,"h",2]],)"
                   R"("tags":["x","y"]}})")
                  .ok);
  ASSERT_TRUE(
      call("save_settings", R"({"settings":{"lineHeight":1.15,"keybinds":{"a.b":"c"},"pinnedServers":["s1"]}})").ok);
  ASSERT_TRUE(call("save_snippets", R"({"snippets":[{"id":"n1","name":"n","body":"b\n"}]})").ok);
  ASSERT_TRUE(call("save_folders", R"({"folders":["F"]})").ok);
  const std::string text = env.config_text();
  const std::string reply = call("load_config", "{}").json;
  // Changes nothing but forces a load and a save, so equal text shows that reading and writing
  // again is stable to the byte.
  ASSERT_TRUE(call("save_server_order", R"({"ids":[]})").ok);
  EXPECT_EQ(env.config_text(), text);
  EXPECT_EQ(call("load_config", "{}").json, reply);
}

}  // namespace
}  // namespace korvalin
