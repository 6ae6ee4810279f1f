/*
 * Pins down how connection parameters are read from JSON: which fields have defaults, which values
 * pass unchanged and the exact message for each refused input. The reader takes an object with
 * named members or an array in fixed order, and the tests cover both forms. The successful cases
 * check single fields, while the refusals are a table run through one parameterised test. No
 * server is involved.
 */
#include <gtest/gtest.h>

#include "ssh/connect_params.hpp"

namespace korvalin::ssh {
namespace {

// The parser throws on malformed JSON, so the texts given here must be valid; the error in the
// Result then always comes from the reader and not from the parser.
Result<ConnectParams> read(const char* text) { return connect_params_from_json(nlohmann::json::parse(text)); }

TEST(ConnectParamsReader, MinimalObjectTakesEveryDefault) {
  auto r = read(R"({"host":"h","user":"u","auth":"key"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->host, "h");
  EXPECT_EQ(r->port, 22);
  EXPECT_EQ(r->user, "u");
  EXPECT_EQ(r->auth, "key");
  EXPECT_EQ(r->term, "xterm-256color");
  EXPECT_EQ(r->cols, 80u);
  EXPECT_EQ(r->rows, 24u);
  // Tests that the optionals are absent, not that they are empty: one holding "" would count as
  // present and fail.
  EXPECT_FALSE(r->serverId || r->password || r->keyPath || r->passphrase || r->startup || r->jumpServerId);
  EXPECT_FALSE(r->applyKorvPreset);
  EXPECT_TRUE(r->forwards.empty());
}

TEST(ConnectParamsReader, FullObjectKeepsTextsVerbatim) {
  // The reader checks type and range, not sense: port 0, an empty user, zero columns and "Key" all
  // pass. rows is 2^32 - 1, the largest u32. Names are case-sensitive, so "Host" is an unknown
  // member and is ignored like "extra", whatever its value.
  auto r = read(R"({"host":" H ","port":0,"user":"","auth":"Key","serverId":"s","password":"p","keyPath":"~/k",
    "passphrase":"","term":"vt100","cols":0,"rows":4294967295,"startup":" tmux ","applyKorvPreset":true,
    "jumpServerId":"j","forwards":[{"localPort":8080,"remoteHost":"db","remotePort":5432},[1,"x",2]],
    "Host":{"ignored":[1]},"extra":null})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->host, " H ");
  EXPECT_EQ(r->port, 0);
  EXPECT_EQ(r->auth, "Key");
  EXPECT_EQ(r->keyPath, "~/k");
  // Holds only if the optional has a value, so an empty passphrase stays distinct from none.
  EXPECT_EQ(r->passphrase, "");
  EXPECT_EQ(r->rows, 4294967295u);
  EXPECT_EQ(r->startup, " tmux ");
  EXPECT_TRUE(r->applyKorvPreset);
  // A forward may be an object or an array of local port, remote host and remote port, and one
  // list may mix the two.
  ASSERT_EQ(r->forwards.size(), 2u);
  EXPECT_EQ(r->forwards[0], (config::Forward{8080, "db", 5432}));
  EXPECT_EQ(r->forwards[1], (config::Forward{1, "x", 2}));
}

TEST(ConnectParamsReader, NullMeansAbsentOnlyForOptionalTexts) {
  // These three can do without a value, so null equals leaving them out. The table below shows
  // that null is refused for fields such as port, term and forwards, although they have defaults.
  auto r = read(R"({"host":"h","user":"u","auth":"agent","serverId":null,"startup":null,"jumpServerId":null})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->serverId || r->startup || r->jumpServerId);
}

TEST(ConnectParamsReader, PositionalArray) {
  // The order is host, port, user, auth, serverId, password and so on. The null stands for no
  // serverId, and the fields after the last element take their defaults, as term shows.
  auto r = read(R"(["h", 2222, "u", "password", null, "pw"])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->port, 2222);
  EXPECT_EQ(r->password, "pw");
  EXPECT_EQ(r->term, "xterm-256color");
  // All fifteen places are filled: the numbers after "t" are cols and rows, and "j" is the
  // fourteenth.
  auto full = read(R"(["h",1,"u","key","s","p","k","pp","t",1,2,"st",true,"j",[]])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->jumpServerId, "j");
  EXPECT_EQ(full->cols, 1u);
}

// The message is compared as a whole, so a changed wording fails just as a changed rule does.
struct Refusal {
  const char* json;
  const char* message;
};

class ConnectParamsRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(ConnectParamsRefusals, GiveTheReaderMessage) {
  auto r = read(GetParam().json);
  // Prints the input because the cases have no names of their own; gtest only numbers them.
  ASSERT_FALSE(r) << GetParam().json;
  EXPECT_EQ(r.error(), GetParam().message);
}

// A wrong kind of value gives "invalid type", an integer out of range "invalid value": "22" is the
// first, 65536, one above the u16 maximum, the second. With both cols and port at -1 the message
// says u32, because nlohmann::json keeps keys sorted and cols comes first. For arrays, the length
// reported is the place of the first required element that is missing: ["h"] gives 2, not 1, since
// port at place 1 has a default and user at place 2 has none.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectParamsRefusals,
    ::testing::Values(
        Refusal{R"({"user":"u","auth":"key"})", "missing field `host`"}, Refusal{R"({})", "missing field `host`"},
        Refusal{R"({"host":"h","auth":"key"})", "missing field `user`"},
        Refusal{R"({"host":"h","user":"u"})", "missing field `auth`"},
        Refusal{R"({"Host":"h","user":"u","auth":"key"})", "missing field `host`"},
        Refusal{R"({"host":null,"user":"u","auth":"key"})", "invalid type: null, expected a string"},
        Refusal{R"({"host":"h","user":"u","auth":"key","serverId":5})", "invalid type: integer `5`, expected a string"},
        Refusal{R"({"host":"h","user":"u","auth":"key","port":65536})", "invalid value: integer `65536`, expected u16"},
        Refusal{R"({"host":"h","user":"u","auth":"key","port":-1})", "invalid value: integer `-1`, expected u16"},
        Refusal{R"({"host":"h","user":"u","auth":"key","port":"22"})", "invalid type: string \"22\", expected u16"},
        Refusal{R"({"host":"h","user":"u","auth":"key","port":22.5})",
                "invalid type: floating point `22.5`, expected u16"},
        Refusal{R"({"host":"h","user":"u","auth":"key","port":null})", "invalid type: null, expected u16"},
        Refusal{R"({"host":"h","user":"u","auth":"key","cols":true})", "invalid type: boolean `true`, expected u32"},
        Refusal{R"({"host":"h","user":"u","auth":"key","rows":4294967296})",
                "invalid value: integer `4294967296`, expected u32"},
        Refusal{R"({"host":"h","user":"u","auth":"key","term":null})", "invalid type: null, expected a string"},
        Refusal{R"({"host":"h","user":"u","auth":"key","applyKorvPreset":null})",
                "invalid type: null, expected a boolean"},
        Refusal{R"({"host":"h","user":"u","auth":"key","forwards":null})", "invalid type: null, expected a sequence"},
        Refusal{R"({"host":"h","user":"u","auth":"key","forwards":{}})", "invalid type: map, expected a sequence"},
        // The member whose key sorts first is reported; missing fields only after every member was read.
        Refusal{R"({"port":-1,"cols":-1,"host":"h","user":"u","auth":"key"})",
                "invalid value: integer `-1`, expected u32"},
        Refusal{R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
        // Forwards: the messages of the forwards reader.
        Refusal{R"({"host":"h","user":"u","auth":"key","forwards":[{"remoteHost":"x","remotePort":1}]})",
                "missing field `localPort`"},
        Refusal{R"({"host":"h","user":"u","auth":"key","forwards":[{"localPort":1,"remotePort":1}]})",
                "missing field `remoteHost`"},
        Refusal{R"({"host":"h","user":"u","auth":"key","forwards":[[8080,"localhost"]]})",
                "invalid length 2, expected struct Forward with 3 elements"},
        Refusal{R"({"host":"h","user":"u","auth":"key","forwards":[[]]})",
                "invalid length 0, expected struct Forward with 3 elements"},
        Refusal{R"({"host":"h","user":"u","auth":"key","forwards":[[1,"x",2,3]]})",
                "invalid length 4, expected fewer elements in array"},
        Refusal{R"({"host":"h","user":"u","auth":"key","forwards":["x"]})",
                "invalid type: string \"x\", expected struct Forward"},
        Refusal{
            R"({"host":"h","user":"u","auth":"key","forwards":[{"localPort":70000,"remoteHost":"x","remotePort":1}]})",
            "invalid value: integer `70000`, expected u16"},
        Refusal{R"({"host":"h","user":"u","auth":"key","forwards":[{"localPort":1,"remoteHost":2,"remotePort":1}]})",
                "invalid type: integer `2`, expected a string"},
        // Positional form.
        Refusal{R"([])", "invalid length 0, expected struct ConnectParams with 15 elements"},
        Refusal{R"(["h"])", "invalid length 2, expected struct ConnectParams with 15 elements"},
        Refusal{R"(["h",22])", "invalid length 2, expected struct ConnectParams with 15 elements"},
        Refusal{R"(["h",22,"u"])", "invalid length 3, expected struct ConnectParams with 15 elements"},
        Refusal{R"(["h",22,"u","key",null,null,null,null,"t",80,24,null,false,null,[],"x"])",
                "invalid length 16, expected fewer elements in array"},
        Refusal{R"(["h",null,"u","key"])", "invalid type: null, expected u16"},
        Refusal{R"(["h",22,"u","key",null,null,null,null,null])", "invalid type: null, expected a string"},
        Refusal{R"("x")", "invalid type: string \"x\", expected struct ConnectParams"},
        Refusal{R"(5)", "invalid type: integer `5`, expected struct ConnectParams"},
        Refusal{R"(null)", "invalid type: null, expected struct ConnectParams"}));

}  // namespace
}  // namespace korvalin::ssh
