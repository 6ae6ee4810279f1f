/*
 * Checks the text config_to_toml writes in three ways: byte for byte against golden files, by
 * reading it back with config_from_toml, and by comparing what python3's tomllib finds in it with
 * data built apart from the writer. The last way catches a mistake that the writer and reader
 * share, which a round trip would hide. The tests that use tomllib need a python3 that has that
 * module.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/toml_read.hpp"
#include "config/toml_write.hpp"
#include "config_env.hpp"
#include "samples.hpp"

namespace korvalin {
namespace {

using config::Config;
using testing::config_fixtures;

std::string golden(const char* name) { return testing::read_file(config_fixtures() / "golden" / name); }

// A changed default or layout changes this text, so defaults.toml has to change with it.
TEST(TomlWriter, DefaultsGiveTheGoldenDocument) {
  EXPECT_EQ(config::config_to_toml(Config{}), golden("defaults.toml"));
}

TEST(TomlWriter, FullConfigurationGivesTheGoldenDocument) {
  EXPECT_EQ(config::config_to_toml(testing::full_config()), golden("full.toml"));
}

TEST(TomlWriter, AnIndependentReaderFindsTheRecordsInTheGoldenDocuments) {
  const auto read = testing::read_with_tomllib(
      {config_fixtures() / "golden" / "defaults.toml", config_fixtures() / "golden" / "full.toml"});
  // On failure the helper returns a JSON text instead of an array, so this check stops the test
  // and prints the reason. The results follow the order of the paths.
  ASSERT_TRUE(read.is_array()) << read;
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], testing::expected_toml_data(Config{}));
  EXPECT_EQ(read[1], testing::expected_toml_data(testing::full_config()));
}

TEST(TomlWriter, GoldenDocumentsRoundTripByteForByte) {
  for (const char* name : {"defaults.toml", "full.toml"}) {
    const std::string text = golden(name);
    auto read = config::config_from_toml(text);
    ASSERT_TRUE(read) << name << ": " << read.error();
    EXPECT_EQ(config::config_to_toml(*read), text) << name;
  }
  // Text that survives the round trip could still have landed in the wrong fields if reader and
  // writer swapped them alike; comparing the records rules that out for the reader.
  auto full = config::config_from_toml(golden("full.toml"));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, testing::full_config());
}

// Texts no TOML string form may lose or let escape into keys of their own.
TEST(TomlWriter, EveryTextAndKeybindKeyReadsBackExactly) {
  // The text with a NUL needs its length of 5, or the string would end after "nul". The one
  // starting with x would open a settings table if its quote were written unescaped, and the
  // backslash before u0041 must not turn into the letter A.
  const std::vector<std::string> texts = {"",
                                          "\"",
                                          "\\",
                                          "\"\"\"",
                                          "'''",
                                          "a\tb",
                                          "line\nnext",
                                          "cr\r",
                                          "\x01\x1f\x7f",
                                          std::string("nul\0x", 5),
                                          "é 한 🚀",
                                          "x\"\n[settings]\nfontSize = 99\n",
                                          "\\u0041",
                                          "#comment",
                                          "= [",
                                          "\u2028\u00a0"};
  testing::TempDir dir;
  std::vector<std::filesystem::path> written;
  std::vector<Config> configs;
  for (const auto& t : texts) {
    Config c;
    // The same text goes in as key, array element, required and optional field, so that each place
    // that writes a string is tried with it.
    c.settings.keybinds[t] = t;
    c.settings.pinnedServers = {t, t};
    config::Server s;
    s.name = t;
    s.folder = t;
    s.tags = {t};
    s.forwards = {config::Forward{1, t, 2}};
    c.servers = {s};
    c.snippets = {config::Snippet{t, t, t, true}};
    const std::string doc = config::config_to_toml(c);
    auto back = config::config_from_toml(doc);
    ASSERT_TRUE(back) << doc << "\n" << back.error();
    EXPECT_EQ(*back, c) << doc;
    // The size is taken before the push, so the files are 0.toml, 1.toml and so on, and read[i]
    // below belongs to configs[i].
    written.push_back(dir / (std::to_string(written.size()) + ".toml"));
    testing::write_file(written.back(), doc);
    configs.push_back(c);
  }
  const auto read = testing::read_with_tomllib(written);
  ASSERT_TRUE(read.is_array()) << read;
  ASSERT_EQ(read.size(), configs.size());
  for (std::size_t i = 0; i < configs.size(); ++i)
    EXPECT_EQ(read[i], testing::expected_toml_data(configs[i])) << testing::read_file(written[i]);
}

// The digits are those of the float widened to 64 bits, so 1.15f gives 1.149999976158142, which
// narrows back to the same float. Whole numbers keep a ".0" because TOML reads a bare 1 as an
// integer.
TEST(TomlWriter, LineHeightKeepsItsThirtyTwoBitValue) {
  struct Case {
    float value;
    const char* written;
  };
  const Case cases[] = {{1.0f, "1.0"},
                        {1.15f, "1.149999976158142"},
                        {1.1f, "1.100000023841858"},
                        {1.5f, "1.5"},
                        {2.0f, "2.0"},
                        {1e-7f, "1.0000000116860974e-07"},
                        {1e20f, "100000002004087734272.0"},
                        {std::numeric_limits<float>::max(), "3.4028234663852886e+38"},
                        {std::numeric_limits<float>::infinity(), "inf"},
                        {-std::numeric_limits<float>::infinity(), "-inf"},
                        {std::numeric_limits<float>::quiet_NaN(), "nan"}};
  for (const auto& c : cases) {
    EXPECT_EQ(config::toml_line_height(c.value), c.written);
    Config config;
    config.settings.lineHeight = c.value;
    auto back = config::config_from_toml(config::config_to_toml(config));
    ASSERT_TRUE(back) << c.written;
    if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(back->settings.lineHeight));
    else EXPECT_EQ(back->settings.lineHeight, c.value) << c.written;
  }
}

// Keys after a [[servers.forwards]] header belong to that forward, so tags written later would be
// lost to the server. An inline "forwards = []" must not appear either, since tables cannot extend
// it. If tags were not written at all, find would give npos and the order check would fail.
TEST(TomlWriter, TagsStayWithTheirServerWhenForwardsFollow) {
  Config c;
  config::Server s;
  s.name = "a";
  s.forwards = {config::Forward{1, "h", 2}};
  s.tags = {"t1", "t2"};
  c.servers = {s, s};
  const std::string doc = config::config_to_toml(c);
  EXPECT_EQ(doc.find("forwards = []"), std::string::npos);
  EXPECT_LT(doc.find("tags = ["), doc.find("[[servers.forwards]]"));
  auto back = config::config_from_toml(doc);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(TomlWriter, AnEmptyOptionalTextIsWrittenAndAnAbsentOneIsNot) {
  config::Server s;
  s.name = "n";
  s.keyRef = "";
  Config c;
  c.servers = {s};
  const std::string doc = config::config_to_toml(c);
  // The newlines around the text make it match a whole line, not the tail of a longer key.
  EXPECT_NE(doc.find("\nkeyRef = \"\"\n"), std::string::npos);
  for (const char* key : {"folder", "path", "jump", "startup"})
    EXPECT_EQ(doc.find(std::string("\n") + key + " = "), std::string::npos) << key;
  auto back = config::config_from_toml(doc);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->servers[0].keyRef, std::optional<std::string>(""));
  EXPECT_EQ(back->servers[0].folder, std::nullopt);
}

// The byte 0xFF cannot occur in UTF-8, so it comes back as U+FFFD, the three bytes EF BF BD. Such
// a text is the exception to the exact round trip.
TEST(TomlWriter, InvalidUtf8IsReplacedSoTheFileStaysReadable) {
  Config c;
  c.settings.theme = "bad\xff";
  auto back = config::config_from_toml(config::config_to_toml(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->settings.theme, "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace korvalin
