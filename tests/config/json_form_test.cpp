/*
 * Checks the JSON form of the configuration in both directions: the text the window receives and
 * the arguments the commands accept or refuse. Replies are compared as whole texts or exact
 * pieces, which fixes key order, number format and escaping as well as the values. Refused
 * arguments run from a table through the dispatcher, so the wording of the error and the untouched
 * file are checked together. Other tests call the converters directly, without a file.
 */
#include "config/json_form.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/toml_write.hpp"
#include "config_env.hpp"
#include "samples.hpp"
#include "support/dispatch.hpp"

namespace korvalin {
namespace {

using testing::dispatch;
using testing::make_app_core;

// The complete reply when nothing is stored. The settings keys stand in the same order that the
// positional array form uses, so a new or moved field affects this text, the golden file and the
// array cases in the table below.
constexpr const char* kDefaultsReply =
    R"({"version":1,"settings":{"theme":"tokyo-night","font":"JetBrains Mono","fontSize":14,"scrollback":100000,)"
    R"("cursorStyle":"bar","cursorBlink":true,"copyOnSelect":false,"lineHeight":1.0,"termPadBottom":0,)"
    R"("rightClick":"menu","defaultShell":"","restoreSessions":true,"startupMode":"","pinnedServers":[],)"
    R"("keybinds":{},"autoReconnect":true,"visualBell":false,"agentDetect":true,"notifyEnabled":true,)"
    R"("notifyAgentsOnly":true,"pasteUpload":false,"webhookUrl":"","remoteUsage":true},"folders":[],"servers":[],)"
    R"("snippets":[]})";

TEST(JsonForm, NoFileRepliesTheDefaultsAndCreatesOnlyTheFolder) {
  testing::ConfigEnv env;
  auto app = make_app_core();
  const auto r = dispatch(app, "load_config", "{}");
  ASSERT_TRUE(r.reply.ok) << r.reply.error;
  EXPECT_EQ(r.reply.json, kDefaultsReply);
  EXPECT_TRUE(std::filesystem::is_directory(env.folder()));
  // Loading creates the folder but does not write the defaults out, so the file appears only with
  // the first save.
  EXPECT_FALSE(std::filesystem::exists(env.config()));
}

TEST(JsonForm, FullConfigurationRepliesTheGoldenText) {
  testing::ConfigEnv env;
  // The sample goes through TOML before it is shown, so a value lost in writing or reading the
  // file would also break the comparison.
  env.write_config(config::config_to_toml(testing::full_config()));
  auto app = make_app_core();
  const auto r = dispatch(app, "load_config", "{}");
  ASSERT_TRUE(r.reply.ok) << r.reply.error;
  std::string golden = testing::read_file(testing::config_fixtures() / "golden" / "full.json");
  // Stops the test here if the fixture could not be read, because pop_back on an empty string is
  // undefined.
  ASSERT_FALSE(golden.empty());
  golden.pop_back();  // the file's final line end
  EXPECT_EQ(r.reply.json, golden);
}

// Widened to a double, 1.15f is 1.149999976158142. The reply must instead carry the shortest text
// that gives the same float back, here 1.15.
TEST(JsonForm, LineHeightIsTheShortestThirtyTwoBitText) {
  struct Case {
    float value;
    const char* text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Whole numbers keep their ".0", and the exponent has two digits. JSON has no number for
  // infinity or NaN, so they become null.
  for (const Case& c : {Case{1.0f, "1.0"}, Case{1.15f, "1.15"}, Case{1.2f, "1.2"}, Case{2.0f, "2.0"}, Case{1.1f, "1.1"},
                        Case{1e-7f, "1e-07"}, Case{inf, "null"}, Case{-inf, "null"},
                        Case{std::numeric_limits<float>::quiet_NaN(), "null"}}) {
    const std::string text = to_json_text(config::line_height_to_json(c.value));
    EXPECT_EQ(text, c.text) << c.value;
    if (std::isfinite(c.value)) {
      // Reads the text back as a double and narrows it, which must give the identical float.
      // Non-finite values are left out, since null is no number.
      EXPECT_EQ(static_cast<float>(std::stod(text)), c.value) << text;
    }
  }
}

TEST(JsonForm, HandEditedLineHeightsReachTheUiAsTheyShould) {
  // The first value is 1.15 as a 32-bit float written out in double precision; loading narrows it,
  // so 1.15 comes back. TOML allows nan and -inf as floats, so such a file loads and the window
  // gets null.
  for (const auto& [stored, shown] :
       std::vector<std::pair<std::string, std::string>>{{"1.149999976158142", "\"lineHeight\":1.15,"},
                                                        {"nan", "\"lineHeight\":null,"},
                                                        {"-inf", "\"lineHeight\":null,"},
                                                        {"2", "\"lineHeight\":2.0,"}}) {
    // Created inside the loop, so each value gets its own folder and no file is carried over from
    // the round before.
    testing::ConfigEnv env;
    env.write_config("[settings]\nlineHeight = " + stored + "\n");
    auto app = make_app_core();
    const auto r = dispatch(app, "load_config", "{}");
    ASSERT_TRUE(r.reply.ok) << r.reply.error;
    EXPECT_NE(r.reply.json.find(shown), std::string::npos) << stored << ": " << r.reply.json;
  }
}

TEST(JsonForm, InvalidUtf8IsReplacedNotThrown) {
  config::Server s;
  // The literal is split because b is a hexadecimal digit: written together, it would become part
  // of the escape after \x.
  s.name =
      "a\xff"
      "b";
  const std::string text = to_json_text(config::server_to_json(s));
  // The stray byte FF becomes U+FFFD, the bytes EF BF BD, and the letters on both sides survive.
  // The split literal again keeps the b out of the escape.
  EXPECT_NE(text.find("\"name\":\"a\xEF\xBF\xBD"
                      "b\""),
            std::string::npos)
      << text;
}

TEST(JsonForm, ControlCharactersAreEscapedAndOtherTextIsRaw) {
  // The name mixes a quote, a backslash and two control characters, while the body holds text
  // outside ASCII. The expected text is a raw string, so the backslashes in it are part of the
  // output.
  config::Snippet s{"id", "q\"b\\c\x01\x1f", "é 한", false};
  EXPECT_EQ(to_json_text(config::snippets_to_json({s})),
            R"([{"id":"id","name":"q\"b\\c\u0001\u001f","body":"é 한","sendEnter":false}])");
}

// Arguments the readers refuse, with the whole text the window gets.
struct Refusal {
  const char* command;
  const char* payload;
  // The full reply, including the prefix that the macros below put in front.
  const char* error;
};

class JsonRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(JsonRefusals, AreRefusedBeforeAnythingIsRead) {
  testing::ConfigEnv env;
  // A file with only a comment is a valid empty configuration, so the refusal can come only from
  // the arguments. A save would remove the comment, which makes it a marker for the check at the
  // end.
  env.write_config("# untouched\n");
  auto app = make_app_core();
  const auto r = dispatch(app, GetParam().command, GetParam().payload);
  ASSERT_FALSE(r.reply.ok) << GetParam().payload;
  EXPECT_EQ(r.reply.error, GetParam().error) << GetParam().payload;
  EXPECT_EQ(env.config_text(), "# untouched\n");
}

// The prefix names the argument and the command. The message must be a string literal, because it
// is joined to the prefix as an adjacent literal.
#define SERVER_REFUSED(payload, message) \
  Refusal { "save_server", payload, "invalid args `server` for command `save_server`: " message }
// A snippet needs name and body, while id and sendEnter have defaults. In array form ["id"]
// therefore fails at position 1, the name, and ["id","n"] at position 2, the body.
#define SNIPPETS_REFUSED(payload, message) \
  Refusal { "save_snippets", payload, "invalid args `snippets` for command `save_snippets`: " message }
// No settings field is required, so these cases contain no absent field and no array that is too
// short. The last one has 24 elements for 23 fields and is refused for its length.
#define SETTINGS_REFUSED(payload, message) \
  Refusal { "save_settings", payload, "invalid args `settings` for command `save_settings`: " message }

// A whole number outside the range is an invalid value, but a number with a fraction part is an
// invalid type, even 22.0. For an array that is too short, the length reported is the position of
// the first required element not given, not the array's size: an empty server array reports 2,
// because id and kind have defaults and name comes third. For an array that is too long it is the
// real size, such as 17 for the 16 server fields.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonRefusals,
    ::testing::Values(
        SERVER_REFUSED(R"({"server":{}})", "missing field `name`"),
        SERVER_REFUSED(R"({"server":{"Name":"x"}})", "missing field `name`"),
        SERVER_REFUSED(R"({"server":{"name":null}})", "invalid type: null, expected a string"),
        SERVER_REFUSED(R"({"server":{"name":"x","host":null}})", "invalid type: null, expected a string"),
        SERVER_REFUSED(R"({"server":{"name":"x","port":70000}})", "invalid value: integer `70000`, expected u16"),
        SERVER_REFUSED(R"({"server":{"name":"x","port":65536}})", "invalid value: integer `65536`, expected u16"),
        SERVER_REFUSED(R"({"server":{"name":"x","port":-1}})", "invalid value: integer `-1`, expected u16"),
        SERVER_REFUSED(R"({"server":{"name":"x","port":22.0}})", "invalid type: floating point `22.0`, expected u16"),
        SERVER_REFUSED(R"({"server":{"name":"x","port":22.5}})", "invalid type: floating point `22.5`, expected u16"),
        SERVER_REFUSED(R"({"server":{"name":"x","port":"22"}})", "invalid type: string \"22\", expected u16"),
        SERVER_REFUSED(R"({"server":{"name":"x","port":true}})", "invalid type: boolean `true`, expected u16"),
        SERVER_REFUSED(R"({"server":{"name":"x","applyKorvPreset":1}})",
                       "invalid type: integer `1`, expected a boolean"),
        SERVER_REFUSED(R"({"server":{"name":"x","tags":null}})", "invalid type: null, expected a sequence"),
        SERVER_REFUSED(R"({"server":{"name":"x","tags":["a",1]}})", "invalid type: integer `1`, expected a string"),
        SERVER_REFUSED(R"({"server":{"name":"x","forwards":null}})", "invalid type: null, expected a sequence"),
        SERVER_REFUSED(R"({"server":{"name":"x","forwards":{}}})", "invalid type: map, expected a sequence"),
        SERVER_REFUSED(R"({"server":{"name":"x","forwards":[[]]}})",
                       "invalid length 0, expected struct Forward with 3 elements"),
        SERVER_REFUSED(R"({"server":{"name":"x","forwards":[[8080,"h"]]}})",
                       "invalid length 2, expected struct Forward with 3 elements"),
        SERVER_REFUSED(R"({"server":{"name":"x","forwards":[[8080,"h",80,1]]}})",
                       "invalid length 4, expected fewer elements in array"),
        SERVER_REFUSED(R"({"server":{"name":"x","forwards":[{"remotePort":1,"remoteHost":"h"}]}})",
                       "missing field `localPort`"),
        SERVER_REFUSED(R"({"server":{"name":"x","forwards":[{"localPort":1}]}})", "missing field `remoteHost`"),
        SERVER_REFUSED(R"({"server":{"name":"x","forwards":[{"localPort":1,"remoteHost":"h","remotePort":65536}]}})",
                       "invalid value: integer `65536`, expected u16"),
        SERVER_REFUSED(R"({"server":{"name":"x","forwards":[{"localPort":1,"remoteHost":"h","remotePort":2},"f"]}})",
                       "invalid type: string \"f\", expected struct Forward"),
        SERVER_REFUSED(R"({"server":"x"})", "invalid type: string \"x\", expected struct Server"),
        SERVER_REFUSED(R"({"server":null})", "invalid type: null, expected struct Server"),
        SERVER_REFUSED(R"({"server":["id","ssh"]})", "invalid length 2, expected struct Server with 16 elements"),
        SERVER_REFUSED(R"({"server":[]})", "invalid length 2, expected struct Server with 16 elements"),
        SERVER_REFUSED(R"({"server":["","ssh","n",null,null,"",22,"","key",null,null,"t",null,false,[],[],1]})",
                       "invalid length 17, expected fewer elements in array"),
        // two faults: members are read in ascending byte order of their keys, so `host` comes before `port`
        SERVER_REFUSED(R"({"server":{"port":70000,"host":5,"name":"x"}})",
                       "invalid type: integer `5`, expected a string"),
        // a member fault is reported before a missing required field
        SERVER_REFUSED(R"({"server":{"port":"x"}})", "invalid type: string \"x\", expected u16"),
        SNIPPETS_REFUSED(R"({"snippets":{}})", "invalid type: map, expected a sequence"),
        SNIPPETS_REFUSED(R"({"snippets":[{"name":"n"}]})", "missing field `body`"),
        SNIPPETS_REFUSED(R"({"snippets":[{}]})", "missing field `name`"),
        SNIPPETS_REFUSED(R"({"snippets":[{"name":"n","body":"b","id":null}]})",
                         "invalid type: null, expected a string"),
        SNIPPETS_REFUSED(R"({"snippets":[{"name":"n","body":"b","sendEnter":"yes"}]})",
                         "invalid type: string \"yes\", expected a boolean"),
        SNIPPETS_REFUSED(R"({"snippets":[["id","n"]]})", "invalid length 2, expected struct Snippet with 4 elements"),
        SNIPPETS_REFUSED(R"({"snippets":[["id"]]})", "invalid length 1, expected struct Snippet with 4 elements"),
        SNIPPETS_REFUSED(R"({"snippets":[["id","n","b",true,5]]})",
                         "invalid length 5, expected fewer elements in array"),
        SNIPPETS_REFUSED(R"({"snippets":[5]})", "invalid type: integer `5`, expected struct Snippet"),
        SETTINGS_REFUSED(R"({"settings":5})", "invalid type: integer `5`, expected struct Settings"),
        SETTINGS_REFUSED(R"({"settings":{"fontSize":-1}})", "invalid value: integer `-1`, expected u32"),
        SETTINGS_REFUSED(R"({"settings":{"fontSize":4294967296}})",
                         "invalid value: integer `4294967296`, expected u32"),
        SETTINGS_REFUSED(R"({"settings":{"fontSize":14.5}})", "invalid type: floating point `14.5`, expected u32"),
        SETTINGS_REFUSED(R"({"settings":{"fontSize":"14"}})", "invalid type: string \"14\", expected u32"),
        SETTINGS_REFUSED(R"({"settings":{"webhookUrl":null}})", "invalid type: null, expected a string"),
        SETTINGS_REFUSED(R"({"settings":{"cursorBlink":1}})", "invalid type: integer `1`, expected a boolean"),
        SETTINGS_REFUSED(R"({"settings":{"keybinds":{"split":5}}})", "invalid type: integer `5`, expected a string"),
        SETTINGS_REFUSED(R"({"settings":{"keybinds":[]}})", "invalid type: sequence, expected a map"),
        SETTINGS_REFUSED(R"({"settings":{"keybinds":null}})", "invalid type: null, expected a map"),
        SETTINGS_REFUSED(R"({"settings":{"pinnedServers":null}})", "invalid type: null, expected a sequence"),
        SETTINGS_REFUSED(R"({"settings":{"lineHeight":"1"}})", "invalid type: string \"1\", expected f32"),
        SETTINGS_REFUSED(R"({"settings":[1]})", "invalid type: integer `1`, expected a string"),
        SETTINGS_REFUSED(R"({"settings":["t","f",14,100000,"bar",true,false,1.0,0,"menu","",true,"",[],{},true,)"
                         R"(false,true,true,true,false,"",true,null]})",
                         "invalid length 24, expected fewer elements in array")));

TEST(JsonForm, ForwardsReadInBothShapes) {
  const auto as_arrays = config::forward_from_json(Json::parse(R"([[8080,"localhost",80],[1,"h",2]])"));
  // Objects may list their keys in any order, as the second one does, and the unknown key `other`
  // is ignored even with a null value.
  const auto as_objects = config::forward_from_json(
      Json::parse(R"([{"localPort":8080,"remoteHost":"localhost","remotePort":80,"other":null},)"
                  R"({"remotePort":2,"remoteHost":"h","localPort":1}])"));
  ASSERT_TRUE(as_arrays);
  ASSERT_TRUE(as_objects);
  EXPECT_EQ(*as_arrays, *as_objects);
  EXPECT_EQ(*as_arrays, (std::vector<config::Forward>{{8080, "localhost", 80}, {1, "h", 2}}));
  // An empty list is a valid result and not an error, so the result is checked first and its
  // emptiness after that.
  const auto none = config::forward_from_json(Json::parse("[]"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(JsonForm, ServerArgumentTakesEveryDefaultAndNullOnlyForOptionalTexts) {
  // Null is accepted for folder, path, jump and startup, and leaves them unset. The table above
  // shows that it is refused for plain texts such as name and host.
  const auto s = config::server_from_json(
      Json::parse(R"({"name":"x","folder":null,"path":null,"keyRef":"","jump":null,"startup":null,"extra":[1]})"));
  ASSERT_TRUE(s) << s.error();
  config::Server expected;
  expected.name = "x";
  // An empty text stays a present but empty value, which differs from the unset one that null
  // would give.
  expected.keyRef = "";
  EXPECT_EQ(*s, expected);
  // Three elements are enough, because name is the third and the last one required. The remaining
  // fields take their defaults, such as port 22.
  const auto positional = config::server_from_json(Json::parse(R"(["id","local","n"])"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->kind, "local");
  EXPECT_EQ(positional->port, 22);
}

}  // namespace
}  // namespace korvalin
