/*
 * Checks how config_from_toml turns TOML text into a Config and how it words its refusals. Each
 * refused document runs as its own parameterized case that compares the complete error text, place
 * included, so a change of wording or position shows up as a failure. Accepted documents are
 * compared with records built in the test, which pins down the defaults, integer limits, float
 * narrowing, skipped keys and the array form of records. The documents are passed as text in
 * memory and the tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "config/toml_read.hpp"

namespace korvalin {
namespace {

using config::config_from_toml;

struct BadDocument {
  const char* toml;
  const char* message;
};

class TomlRefusals : public ::testing::TestWithParam<BadDocument> {};

// The cases are named by index only, so each check prints its document to tell which one broke.
// ASSERT_FALSE comes first because error() has a meaning only when the result holds no Config.
TEST_P(TomlRefusals, FailWithTheReaderMessageAndItsPlace) {
  const auto r = config_from_toml(GetParam().toml);
  ASSERT_FALSE(r) << GetParam().toml;
  EXPECT_EQ(r.error(), GetParam().message) << GetParam().toml;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TomlRefusals,
    ::testing::Values(
        // required fields, settled after the members in declaration order
        BadDocument{"[[servers]]\nhost = \"h\"\n", "missing field `name` at line 1, column 1"},
        BadDocument{"[[snippets]]\nname = \"n\"\n", "missing field `body` at line 1, column 1"},
        BadDocument{"[[snippets]]\nid = \"i\"\n", "missing field `name` at line 1, column 1"},
        BadDocument{"[[folders]]\n", "missing field `name` at line 1, column 1"},
        BadDocument{"[[servers]]\nname = \"n\"\n[[servers.forwards]]\nremotePort = 1\n",
                    "missing field `localPort` at line 3, column 1"},
        // integer widths
        BadDocument{"[[servers]]\nname = \"n\"\nport = 65536\n",
                    "invalid value: integer `65536`, expected u16 at line 3, column 8"},
        BadDocument{"[[servers]]\nname = \"n\"\nport = -1\n",
                    "invalid value: integer `-1`, expected u16 at line 3, column 8"},
        BadDocument{"[[servers]]\nname = \"n\"\nport = 22.0\n",
                    "invalid type: floating point `22.0`, expected u16 at line 3, column 8"},
        BadDocument{"[[servers]]\nname = \"n\"\nport = \"22\"\n",
                    "invalid type: string \"22\", expected u16 at line 3, column 8"},
        BadDocument{"servers = [{name = \"n\", forwards = [[1, \"h\", 65536]]}]\n",
                    "invalid value: integer `65536`, expected u16 at line 1, column 46"},
        BadDocument{"version = 4294967296\n", "invalid value: integer `4294967296`, expected u32 at line 1, column 11"},
        BadDocument{"[settings]\nfontSize = -1\n", "invalid value: integer `-1`, expected u32 at line 2, column 12"},
        BadDocument{"[settings]\nscrollback = 1.5\n",
                    "invalid type: floating point `1.5`, expected u32 at line 2, column 14"},
        // other kinds
        BadDocument{"[settings]\ncursorBlink = 1\n",
                    "invalid type: integer `1`, expected a boolean at line 2, column 15"},
        BadDocument{"[settings]\nlineHeight = \"1\"\n",
                    "invalid type: string \"1\", expected f32 at line 2, column 14"},
        BadDocument{"[settings]\nkeybinds = 5\n", "invalid type: integer `5`, expected a map at line 2, column 12"},
        BadDocument{"[settings.keybinds]\nsplit = 5\n",
                    "invalid type: integer `5`, expected a string at line 2, column 9"},
        BadDocument{"[settings]\npinnedServers = [\"a\", 1]\n",
                    "invalid type: integer `1`, expected a string at line 2, column 23"},
        BadDocument{"settings = 5\n", "invalid type: integer `5`, expected struct Settings at line 1, column 12"},
        BadDocument{"settings = 1979-05-27\n",
                    "invalid type: date-time, expected struct Settings at line 1, column 12"},
        BadDocument{"servers = \"x\"\n", "invalid type: string \"x\", expected a sequence at line 1, column 11"},
        BadDocument{"folders = [\"a\"]\n", "invalid type: string \"a\", expected struct Folder at line 1, column 12"},
        BadDocument{"[[servers]]\nname = \"n\"\nfolder = 3\n",
                    "invalid type: integer `3`, expected a string at line 3, column 10"},
        // sequence forms too short
        BadDocument{"servers = [[\"id\", \"ssh\"]]\n",
                    "invalid length 2, expected struct Server with 16 elements at line 1, column 12"},
        BadDocument{"snippets = [[\"id\", \"n\"]]\n",
                    "invalid length 2, expected struct Snippet with 4 elements at line 1, column 13"},
        BadDocument{"snippets = [[\"id\"]]\n",
                    "invalid length 1, expected struct Snippet with 4 elements at line 1, column 13"},
        BadDocument{"folders = [[]]\n", "invalid length 0, expected struct Folder with 1 element at line 1, column 12"},
        BadDocument{"servers = [{name = \"n\", forwards = [[8080, \"localhost\"]]}]\n",
                    "invalid length 2, expected struct Forward with 3 elements at line 1, column 37"},
        // the first fault in the document wins, though toml++ holds the keys sorted
        BadDocument{"[[servers]]\nname = \"n\"\nport = 70000\nhost = 5\n",
                    "invalid value: integer `70000`, expected u16 at line 3, column 8"},
        BadDocument{"[[servers]]\nname = \"n\"\nhost = 5\nport = 70000\n",
                    "invalid type: integer `5`, expected a string at line 3, column 8"},
        BadDocument{"version = \"1\"\n[settings]\nfontSize = \"x\"\n",
                    "invalid type: string \"1\", expected u32 at line 1, column 11"},
        // not TOML at all
        BadDocument{"a = 1\na = 2\n",
                    "Error while parsing key-value pair: cannot redefine existing integer 'a' at line 2, column 5"},
        BadDocument{
            "version = 99999999999999999999\n",
            "Error while parsing decimal integer: '99999999999999999999' is not representable in 64 bits at line 1, "
            "column 31"}));

// Required fields are demanded only of records that are present, so a document without servers,
// folders or snippets lacks nothing.
TEST(TomlReader, AnEmptyDocumentIsTheDefaultConfiguration) {
  const auto r = config_from_toml("");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, config::Config{});
}

// Whole records are compared, so a field the reader fills differently from a default-built record
// fails here. The literal checks of term and auth are needed as well: the comparison with a
// default-built Server would still pass if the default itself changed.
TEST(TomlReader, EachMissingFieldTakesItsOwnDefault) {
  const auto r = config_from_toml("version = 2\n[settings]\nfontSize = 16\n[[servers]]\nname = \"only\"\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, 2u);
  config::Settings s;
  s.fontSize = 16;
  EXPECT_EQ(r->settings, s);
  config::Server only;
  only.name = "only";
  ASSERT_EQ(r->servers.size(), 1u);
  EXPECT_EQ(r->servers[0], only);
  EXPECT_EQ(r->servers[0].term, "xterm-256color");
  EXPECT_EQ(r->servers[0].auth, "key");
}

// The upper limits are 2^32 - 1 for version and 2^16 - 1 for port; the refusal table holds the
// same values plus one. Port 0 is accepted, so the reader checks the width and not whether the
// port can be used.
TEST(TomlReader, LimitsOfEachWidthRead) {
  const auto r = config_from_toml(
      "version = 4294967295\n[settings]\nscrollback = 0\n[[servers]]\nname = \"a\"\nport = 0\n"
      "[[servers]]\nname = \"b\"\nport = 65535\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, 4294967295u);
  EXPECT_EQ(r->servers[0].port, 0);
  EXPECT_EQ(r->servers[1].port, 65535);
}

// TOML floats have 64 bits and lineHeight has 32, so each value is narrowed. 1e39 lies beyond the
// float range and becomes infinity instead of an error, while 3.4028235e38 rounds to the largest
// float.
TEST(TomlReader, LineHeightTakesIntegersAndNonFiniteFloats) {
  struct Case {
    const char* text;
    float expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case& c :
       {Case{"1", 1.0f}, Case{"1.149999976158142", 1.15f}, Case{"inf", inf}, Case{"-inf", -inf}, Case{"1e39", inf},
        Case{"-1e39", -inf}, Case{"3.4028235e38", std::numeric_limits<float>::max()}}) {
    const auto r = config_from_toml(std::string("[settings]\nlineHeight = ") + c.text + "\n");
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->settings.lineHeight, c.expected) << c.text;
  }
  // NaN is unequal to itself, so it needs isnan and cannot join the cases compared with EXPECT_EQ.
  const auto nan = config_from_toml("[settings]\nlineHeight = nan\n");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->settings.lineHeight));
}

// Keys match by exact spelling and only within their own table. The top-level theme and the
// capitalized Theme both hold an integer, which would be refused as text if either were taken for
// settings.theme.
TEST(TomlReader, UnknownKeysAreSkippedWhateverTheirValue) {
  const auto r = config_from_toml(
      "theme = 5\n[other]\nx = [1, \"a\"]\n[settings]\ntheme = \"t\"\nTheme = 5\n[[servers]]\nname = \"n\"\n"
      "key_ref = 3\nKeyRef = \"x\"\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->settings.theme, "t");
  EXPECT_EQ(r->servers[0].keyRef, std::nullopt);
}

TEST(TomlReader, OptionalTextsKeepEmptyApartFromAbsent) {
  const auto r = config_from_toml("[[servers]]\nname = \"n\"\nkeyRef = \"\"\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->servers[0].keyRef, std::optional<std::string>(""));
  EXPECT_EQ(r->servers[0].jump, std::nullopt);
}

TEST(TomlReader, RecordsMayComeAsArraysOfTheirFields) {
  const auto r = config_from_toml(
      "folders = [[\"Work\", \"ignored\"]]\n"
      "servers = [[\"id1\", \"local\", \"n\", \"Work\"]]\n"
      "snippets = [[\"s\", \"name\", \"body\", true, \"ignored\"]]\n"
      "settings = [\"theme\"]\n"
      "[[servers.forwards]]\n");
  // An array of tables cannot extend an inline array: toml++ refuses the document, which must not crash anything.
  EXPECT_FALSE(r);
  // Elements fill the fields in declaration order and surplus ones are dropped, such as the 4
  // after port 80 in the forward. A short array is enough once it reaches the last required field:
  // four elements do for a Server of 16 because name is the third, while the two in the refusal
  // table do not. Both record forms may stand in one array, as the two servers show.
  const auto ok = config_from_toml(
      "folders = [[\"Work\", \"ignored\"]]\n"
      "servers = [[\"id1\", \"local\", \"n\", \"Work\"], {name = \"m\", forwards = [[8080, \"localhost\", 80, 4]]}]\n"
      "snippets = [[\"s\", \"name\", \"body\", true, \"ignored\"]]\n"
      "settings = [\"theme\"]\n");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->folders, std::vector<config::Folder>{config::Folder{"Work"}});
  EXPECT_EQ(ok->servers[0].id, "id1");
  EXPECT_EQ(ok->servers[0].kind, "local");
  EXPECT_EQ(ok->servers[0].folder, std::optional<std::string>("Work"));
  EXPECT_EQ(ok->servers[1].forwards, (std::vector<config::Forward>{config::Forward{8080, "localhost", 80}}));
  EXPECT_EQ(ok->snippets[0], (config::Snippet{"s", "name", "body", true}));
  // One element sets theme, the first field, and font shows that the fields after it fall back to
  // their defaults.
  EXPECT_EQ(ok->settings.theme, "theme");
  EXPECT_EQ(ok->settings.font, "JetBrains Mono");
}

// The quoted key holds a space and a dot and must stay one key; split at the dot, it would become
// a nested table instead of a text.
TEST(TomlReader, KeybindsReadAnyKeyFromAnInlineTable) {
  const auto r = config_from_toml("[settings]\nkeybinds = { splitRight = \"ctrl+d\", \"any key.x\" = \"v\" }\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->settings.keybinds.size(), 2u);
  EXPECT_EQ(r->settings.keybinds.at("any key.x"), "v");
}

}  // namespace
}  // namespace korvalin
