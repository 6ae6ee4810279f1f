// The pure parts of the shell: envelopes, the event script, the page origin, drag-and-drop paths.
#include <gtest/gtest.h>

#include "shell/bridge.hpp"
#include "shell/drag_drop.hpp"
#include "shell/main_queue.hpp"
#include "shell/main_window.hpp"

namespace {

using namespace korvalin;
using namespace korvalin::shell;

// A successful reply carries its value as ready JSON text, which goes into the envelope as it is:
// {"a":1} stays an object and null stays a bare null, not a string. An error is plain text, so it
// has to be escaped: the quotes and the line break in the last case come out as \" and \n.
TEST(Bridge, ReplyEnvelopes) {
  EXPECT_EQ(reply_envelope(Reply{true, "{\"a\":1}", {}}), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(reply_envelope(Reply{true, "null", {}}), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(Reply{false, {}, "Command x not found"}), R"({"ok":false,"error":"Command x not found"})");
  EXPECT_EQ(reply_envelope(Reply{false, {}, "a \"b\"\n"}), R"({"ok":false,"error":"a \"b\"\n"})");
}

// A call without args and one with args null both read as an empty object, so code behind the
// envelope never has to tell the two apart.
TEST(Bridge, ReadsEnvelopes) {
  auto e = read_envelope(Json::parse(R"({"cmd": "ssh_send", "args": {"sessionId": "s"}})"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->cmd, "ssh_send");
  EXPECT_EQ(e->args, Json::parse(R"({"sessionId": "s"})"));
  auto no_args = read_envelope(Json::parse(R"({"cmd": "load_config"})"));
  ASSERT_TRUE(no_args.ok());
  EXPECT_EQ(no_args->args, Json::object());
  auto null_args = read_envelope(Json::parse(R"({"cmd": "load_config", "args": null})"));
  ASSERT_TRUE(null_args.ok());
  EXPECT_EQ(null_args->args, Json::object());
  // Refused are an envelope that is not an object, one without cmd, and one whose cmd is not a
  // string.
  for (const char* bad : {R"([])", R"("load_config")", R"({})", R"({"cmd": 1})", R"(null)"})
    EXPECT_FALSE(read_envelope(Json::parse(bad)).ok()) << bad;
}

// The host must end right after "localhost", at a slash or at the end of the text. A bare prefix
// test would let in "localhost.evil", "localhost:8080" and "localhost@evil". The scheme is
// compared with its case.
TEST(Bridge, OnlyOurOwnPagesAreAnswered) {
  const std::pair<const char*, bool> cases[] = {
      {"korvalin://localhost/", true},
      {"korvalin://localhost/index.html?x#y", true},
      {"korvalin://localhost", true},
      {"korvalin://localhost.evil/", false},
      {"korvalin://localhost:8080/", false},
      {"korvalin://localhost@evil/", false},
      {"korvalin://other/", false},
      {"http://localhost/", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"KORVALIN://localhost/", false},
      {"", false},
  };
  for (const auto& [uri, ok] : cases) EXPECT_EQ(is_app_uri(uri), ok) << uri;
}

TEST(Bridge, AssetKeyForRequestPath) {
  EXPECT_EQ(asset_key_for_path("/"), "/index.html");
  EXPECT_EQ(asset_key_for_path(""), "/index.html");
  EXPECT_EQ(asset_key_for_path("/assets/a.js"), "/assets/a.js");
}

TEST(Events, BatchCarriesEachEventNameAndPayloadInOrder) {
  // The payloads are hard on quoting: backslashes and quotes, then an escaped line break, the raw
  // UTF-8 bytes of U+2028 and a closing script tag.
  const std::vector<PageEvent> events{{"ssh-data", R"({"sessionId":"a","b64":"QQ=="})"},
                                      {"open-cwd", R"("C:\\x \"q\"")"},
                                      {"x", "\"line\\nbreak \xe2\x80\xa8 </script>\""}};
  const auto batch = Json::parse(event_batch(events));
  ASSERT_TRUE(batch.is_array());
  // The batch is one flat array of name, payload, name, payload, so three events give six elements
  // and event i sits at 2i and 2i + 1.
  ASSERT_EQ(batch.size(), 2 * events.size()) << batch.dump();
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(batch[2 * i], events[i].name);
    EXPECT_EQ(batch[2 * i + 1], Json::parse(events[i].payload_json)) << events[i].name;
  }
  EXPECT_EQ(Json::parse(event_batch({})), Json::array());
}

// Lines may end in CRLF or a bare LF, and percent escapes are decoded as bytes, so %C3%BC becomes
// ü. Comments, blank lines, other schemes and file addresses naming a remote host give no path.
TEST(DragDrop, UriListToLocalPaths) {
  EXPECT_EQ(uri_list_to_paths("file:///tmp/a%20b.png\r\n# comment\r\nhttps://example.org/\r\n"
                              "file:///home/u/%C3%BC.txt\nfile://remote-host/x\n\n"),
            (std::vector<std::string>{"/tmp/a b.png", "/home/u/ü.txt"}));
  EXPECT_TRUE(uri_list_to_paths("").empty());
}

}  // namespace
