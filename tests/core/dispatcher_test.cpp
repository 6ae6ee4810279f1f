/*
 * Sends commands by name through the dispatcher and checks what comes back: which names are
 * handled, how each kind of argument is accepted or refused, and that a call is answered once. The
 * end-to-end cases build an app core, give the dispatch helper a name and JSON text, and read
 * whether the name was handled, how many replies came and the reply itself. One case walks the
 * command table directly, and the Responder cases need no app core. Refusal texts are compared
 * whole, so a change of wording in the argument reader must be made here too.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/own_commands.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace korvalin {
namespace {

using testing::dispatch;
using testing::make_app_core;
using testing::ReplyCollector;

// A marker that stands for no real reply text. A row that carries it passes when the call
// succeeds, and also when it fails with an error that does not begin with "invalid args".
constexpr const char* kAccepted = "<accepted>";

struct ArgCase {
  const char* command;
  const char* payload;   // JSON text, or nullptr for a bytes payload
  const char* expected;  // the refusal text, or kAccepted when the arguments pass
};

// Holds no state of its own; it only lets the case below run once for each row, so one failing row
// does not hide the others.
class ArgumentKinds : public ::testing::TestWithParam<ArgCase> {};

// A refused call still counts as handled and still gets one reply. That is what sets a bad
// argument apart from an unknown name, which gives handled == false.
TEST_P(ArgumentKinds, RefusesOrAccepts) {
  const ArgCase& c = GetParam();
  // Bodies may fail for their own reasons; an accepted call must simply not be refused for its arguments.
  testing::TempDir dir;
  const std::string dir_s = dir.path().string();
  // Set before the app core is made, because accepted rows such as save_server_order run their
  // real bodies, which must find the temporary folder as home and config folder. The guards are
  // declared after `dir`, so they end before it does.
  testing::ScopedEnv home("HOME", dir_s), xdg("XDG_CONFIG_HOME", dir_s);
  auto app = make_app_core();
  std::optional<std::string> payload;
  // A null pointer must leave the optional empty, as that is how dispatch is told of a bytes
  // payload. Building a std::string from nullptr would be undefined behaviour.
  if (c.payload) payload = c.payload;
  const auto r = dispatch(app, c.command, payload);
  ASSERT_TRUE(r.handled);
  ASSERT_EQ(r.replies, 1);
  // Compared as std::string on purpose: both sides are plain character pointers, and == on those
  // would compare addresses instead of text.
  if (std::string(c.expected) == kAccepted) {
    if (!r.reply.ok) {
      // rfind with position 0 can only match at the very start, so this is a "starts with" test.
      // An error that has these words further on is still taken as the body's own failure.
      EXPECT_EQ(r.reply.error.rfind("invalid args", 0), std::string::npos) << r.reply.error;
    }
  } else {
    EXPECT_FALSE(r.reply.ok);
    EXPECT_EQ(r.reply.error, c.expected);
  }
}

// Rows sit on both sides of each limit: 4294967295 is the largest u32 and 4294967296 is refused,
// 65535 is the largest u16 and 65536 is refused. A number written with a fraction or an exponent
// is floating point even when it is whole, so 22.0 and 1e2 are refused, the latter shown as 100.0.
// For optional text, a missing key, null and a payload that is no object all count as absent,
// while a wrong type or a bytes payload is still refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentKinds,
    ::testing::Values(
        // unsigned 32-bit
        ArgCase{"ssh_resize", R"({"sessionId":"s","cols":4294967295,"rows":0})", kAccepted},
        ArgCase{"ssh_resize", R"({"sessionId":"s","cols":4294967296,"rows":1})",
                "invalid args `cols` for command `ssh_resize`: invalid value: integer `4294967296`, expected u32"},
        ArgCase{"ssh_resize", R"({"sessionId":"s","cols":-1,"rows":1})",
                "invalid args `cols` for command `ssh_resize`: invalid value: integer `-1`, expected u32"},
        ArgCase{"ssh_resize", R"({"sessionId":"s","cols":80.5,"rows":1})",
                "invalid args `cols` for command `ssh_resize`: invalid type: floating point `80.5`, expected u32"},
        ArgCase{"ssh_resize", R"({"sessionId":"s","cols":1e2,"rows":1})",
                "invalid args `cols` for command `ssh_resize`: invalid type: floating point `100.0`, expected u32"},
        ArgCase{"ssh_resize", R"({"sessionId":"s","cols":null,"rows":1})",
                "invalid args `cols` for command `ssh_resize`: invalid type: null, expected u32"},
        ArgCase{"ssh_resize", R"({"sessionId":"s","cols":"80","rows":1})",
                "invalid args `cols` for command `ssh_resize`: invalid type: string \"80\", expected u32"},
        ArgCase{"ssh_resize", R"({"sessionId":"s","cols":80})",
                "invalid args `rows` for command `ssh_resize`: command ssh_resize missing required key rows"},
        // unsigned 16-bit
        ArgCase{"forget_host_key", R"({"host":"h","port":65535})", kAccepted},
        ArgCase{"forget_host_key", R"({"host":"h","port":65536})",
                "invalid args `port` for command `forget_host_key`: invalid value: integer `65536`, expected u16"},
        ArgCase{"forget_host_key", R"({"host":"h","port":22.0})",
                "invalid args `port` for command `forget_host_key`: invalid type: floating point `22.0`, expected u16"},
        ArgCase{"forget_host_key", R"({"host":true,"port":22})",
                "invalid args `host` for command `forget_host_key`: invalid type: boolean `true`, expected a string"},
        // text: arguments are read in table order
        ArgCase{"set_secret", R"({})",
                "invalid args `serverId` for command `set_secret`: command set_secret missing required key serverId"},
        ArgCase{"set_secret", R"({"serverId":"a"})",
                "invalid args `secret` for command `set_secret`: command set_secret missing required key secret"},
        ArgCase{"has_secret", R"({"serverId":null})",
                "invalid args `serverId` for command `has_secret`: invalid type: null, expected a string"},
        ArgCase{"has_secret", R"({"serverId":{"a":1}})",
                "invalid args `serverId` for command `has_secret`: invalid type: map, expected a string"},
        ArgCase{"has_secret", R"({"serverId":"tab\there\u001b"})", kAccepted},
        // a payload that is not an object: every key is missing
        ArgCase{"has_secret", R"(["a"])",
                "invalid args `serverId` for command `has_secret`: command has_secret missing required key serverId"},
        ArgCase{"has_secret", nullptr,
                "invalid args `serverId` for command `has_secret`: command has_secret expected a value for key "
                "serverId but the IPC call used a bytes payload"},
        // optional text
        ArgCase{"upload_clipboard_image", R"({})", kAccepted},
        ArgCase{"upload_clipboard_image", R"({"serverId":null})", kAccepted},
        ArgCase{"upload_clipboard_image", R"([1,2])", kAccepted},
        ArgCase{"upload_clipboard_image", R"({"serverId":5})",
                "invalid args `serverId` for command `upload_clipboard_image`: invalid type: integer `5`, expected a "
                "string"},
        ArgCase{"upload_clipboard_image", nullptr,
                "invalid args `serverId` for command `upload_clipboard_image`: command upload_clipboard_image "
                "expected a value for key serverId but the IPC call used a bytes payload"},
        // text list
        ArgCase{"save_server_order", R"({"ids":["a","b"]})", kAccepted},
        ArgCase{"save_server_order", R"({"ids":["a",1]})",
                "invalid args `ids` for command `save_server_order`: invalid type: integer `1`, expected a string"},
        ArgCase{"save_server_order", R"({"ids":"a"})",
                "invalid args `ids` for command `save_server_order`: invalid type: string \"a\", expected a sequence"},
        // boolean
        ArgCase{"set_context_menu", R"({"enabled":"true"})",
                "invalid args `enabled` for command `set_context_menu`: invalid type: string \"true\", expected a "
                "boolean"},
        ArgCase{"sftp_remove", R"({"id":"i","path":"p","isDir":1})",
                "invalid args `isDir` for command `sftp_remove`: invalid type: integer `1`, expected a boolean"},
        // record: only its presence is checked here
        ArgCase{"save_server", R"({"srv":{}})",
                "invalid args `server` for command `save_server`: command save_server missing required key server"},
        ArgCase{"local_connect", R"({"manager":1})",
                "invalid args `params` for command `local_connect`: command local_connect missing required key params"},
        // no arguments: any payload; extra keys ignored
        ArgCase{"take_initial_cwd", R"([1,"x",null])", kAccepted}, ArgCase{"usage_today", R"("text")", kAccepted},
        ArgCase{"ssh_disconnect", R"({"sessionId":"s","manager":"ignored","extra":[1]})", kAccepted},
        // unsigned integer (64-bit); an unknown session is no error
        ArgCase{"session_ack", R"({"sessionId":"s","bytes":18446744073709551615})", kAccepted},
        ArgCase{"session_ack", R"({"sessionId":"s","bytes":-1})",
                "invalid args `bytes` for command `session_ack`: invalid value: integer `-1`, expected u64"},
        ArgCase{"session_ack", R"({"sessionId":"s","bytes":1.5})",
                "invalid args `bytes` for command `session_ack`: invalid type: floating point `1.5`, expected u64"},
        ArgCase{"session_ack", R"({"sessionId":"s","bytes":"4"})",
                "invalid args `bytes` for command `session_ack`: invalid type: string \"4\", expected u64"},
        ArgCase{"session_ack", R"({"sessionId":"s"})",
                "invalid args `bytes` for command `session_ack`: command session_ack missing required key bytes"},
        ArgCase{"session_ack", R"({"sessionId":7,"bytes":1})",
                "invalid args `sessionId` for command `session_ack`: invalid type: integer `7`, expected a string"}));

// The names are near misses: other case, a space before or after, one letter short, one character
// too many, and empty. None may be handled, yet each caller still gets one reply that quotes the
// name as given, spaces included, so nobody is left waiting.
TEST(Dispatcher, MatchesExactNamesOnly) {
  auto app = make_app_core();
  for (const char* name : {"load_Config", "Load_config", "load_config ", " load_config", "", "ssh_sen",
                           "upload_clipboard_image_", "LOAD_CONFIG"}) {
    const auto r = dispatch(app, name, "{}");
    EXPECT_FALSE(r.handled) << name;
    ASSERT_EQ(r.replies, 1) << name;
    EXPECT_EQ(r.reply.error, "Command " + std::string(name) + " not found");
  }
}

// Checks the table in both directions: a row found in neither set fails in the loop, and a name in
// a set that has no row fails at the end. A new command therefore has to be added to one of these
// sets, and moving a command to the other mode means moving its name.
TEST(Dispatcher, CommandTableRoutesEveryNameToItselfWithItsMode) {
  const std::set<std::string_view> sync = {
      "load_config",      "config_path",       "save_server",      "delete_server",  "save_server_order",
      "save_folders",     "save_snippets",     "save_settings",    "set_secret",     "has_secret",
      "forget_host_key",  "import_ssh_config", "take_initial_cwd", "save_text_file", "context_menu_installed",
      "set_context_menu", "session_ack"};
  const std::set<std::string_view> async = {
      "ssh_connect",        "local_connect",      "ssh_send",           "ssh_resize",
      "ssh_disconnect",     "sftp_connect",       "sftp_list",          "sftp_download",
      "sftp_upload",        "sftp_mkdir",         "sftp_remove",        "sftp_disconnect",
      "sftp_edit_open",     "upload_local_image", "upload_image_bytes", "upload_clipboard_image",
      "clear_paste_images", "send_webhook",       "usage_today",        "usage_remote"};
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < command_count(); ++i) {
    const auto& c = command_info(i);
    // insert reports false in `second` when the name is already there, which is how a name listed
    // twice is caught.
    EXPECT_TRUE(seen.insert(c.name).second) << "listed twice: " << c.name;
    // Looking up a row's own name must give back that row's index, so a lookup that lands on
    // another row fails here.
    EXPECT_EQ(match_command(c.name), i) << c.name;
    // Exactly the body its mode runs.
    EXPECT_EQ(c.sync != nullptr, c.mode == CommandMode::Sync) << c.name;
    EXPECT_EQ(c.async != nullptr, c.mode == CommandMode::Async) << c.name;
    if (sync.count(c.name)) EXPECT_EQ(c.mode, CommandMode::Sync) << c.name;
    else if (async.count(c.name)) EXPECT_EQ(c.mode, CommandMode::Async) << c.name;
    else ADD_FAILURE() << "not a program command: " << c.name;
  }
  for (const auto* names : {&sync, &async})
    for (const auto name : *names) EXPECT_TRUE(seen.count(name)) << "missing: " << name;
}

TEST(ReplyCollector, CountsEveryReplyUntilTheChannelIsGone) {
  // A reply channel that answers twice must show two replies, however soon the first arrives.
  ReplyCollector collector;
  auto sink = collector.sink();
  // The sink moves into the thread's closure, so the channel ends with the thread and not with
  // this scope. wait needs that end to know that no further reply can come.
  std::thread late([sink = std::move(sink)]() mutable {
    sink(Reply{true, "1", {}});
    // The pause puts the second reply well after the first. A wait that returned on the first
    // reply would report 1 here.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sink(Reply{false, {}, "again"});
  });
  const auto r = collector.wait(std::chrono::seconds(10));
  late.join();
  EXPECT_EQ(r.replies, 2);
  // With several replies the collector hands back the first one and only counts the later ones:
  // "1" is kept, and the error "again" is not.
  EXPECT_EQ(r.reply.json, "1");
}

// Calls invoke_handler directly because the case needs the id of the thread that replies. The
// payload lacks `b64`, so the call is refused for its arguments, yet invoke_handler returns true:
// the command is known, and the refusal arrives later from another thread.
TEST(Dispatcher, AsyncRefusalIsRepliedFromItsTask) {
  auto app = make_app_core();
  const auto caller = std::this_thread::get_id();
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Reply> got;
  std::thread::id replier;
  // The callback runs on another thread and writes to locals of this case by reference, so it
  // fills `got` and `replier` together under the lock that the waiting side holds when it reads
  // them.
  Call call{"ssh_send", Json::parse(R"({"sessionId":"s"})"), Responder([&](Reply r) {
              std::lock_guard lk(mu);
              got = std::move(r);
              replier = std::this_thread::get_id();
              cv.notify_all();
            })};
  ASSERT_TRUE(invoke_handler(std::move(call), app));
  std::unique_lock lk(mu);
  // The predicate covers a reply that arrives before the wait begins, whose notification would
  // otherwise be missed, and it ignores wake-ups without a reply. The lock is held again once the
  // wait returns, so the checks below read under it.
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return got.has_value(); }));
  EXPECT_FALSE(got->ok);
  EXPECT_EQ(got->error, "invalid args `b64` for command `ssh_send`: command ssh_send missing required key b64");
  EXPECT_NE(replier, caller);
}

// Eight threads share one app core and each makes its own call. HOME is changed before the first
// thread starts, and the threads are joined before the guard ends, since changing the environment
// while other threads read it is a data race.
TEST(Dispatcher, ConcurrentAsyncCallsEachReplyOnce) {
  testing::TempDir dir;
  const std::string dir_s = dir.path().string();
  testing::ScopedEnv home("HOME", dir_s);
  auto app = make_app_core();
  std::vector<std::thread> threads;
  std::atomic<int> replies{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      const auto r = dispatch(app, "usage_today", "{}");
      // A call that was not handled adds nothing, so an unknown name would pull the total below 8
      // although it also gets a reply.
      if (r.handled) replies += r.replies;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(replies.load(), 8);
}

// Each Responder lives in its own block, so its destructor has run before the replies are counted.
// In the first block nothing is called on it, so the one failed reply comes from the destructor.
// In the second it has already answered, and neither the late reject nor the destructor may add
// another.
TEST(Responder, AnUnusedResponderStillReplies) {
  std::vector<Reply> replies;
  {
    Responder r([&](Reply x) { replies.push_back(std::move(x)); });
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);

  replies.clear();
  {
    Responder r([&](Reply x) { replies.push_back(std::move(x)); });
    r.reply(OutJson("x"));
    r.reject("again");  // ignored: one reply per call
  }
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  // The payload is JSON text and not the bare value, so the string x arrives with its quotes,
  // three characters in all.
  EXPECT_EQ(replies[0].json, "\"x\"");
}

// The byte 0xFF occurs nowhere in valid UTF-8. It must come out as U+FFFD, the bytes EF BF BD,
// with the letters on both sides kept.
TEST(Responder, InvalidUtf8InAReplyIsReplacedNotThrown) {
  std::vector<Reply> replies;
  Responder r([&](Reply x) { replies.push_back(std::move(x)); });
  // The literal is split because a hex escape takes in every hex digit that follows: "\xffb" would
  // be read as one escape too large for a char.
  r.reply(
      OutJson(std::string("a\xff"
                          "b")));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].json,
            "\"a\xEF\xBF\xBD"
            "b\"");
}

// The numbers are spelled in ways that a parse and a second write could change, for example
// 0.000015 into 1.5e-05. Equal text shows that raw_json passes its input through untouched.
TEST(Responder, APreWrittenJsonTextIsSentAsItIs) {
  std::vector<Reply> replies;
  Responder r([&](Reply x) { replies.push_back(std::move(x)); });
  r.reply(raw_json(R"({"costUsd":0.000015,"n":1e+15})"));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].json, R"({"costUsd":0.000015,"n":1e+15})");
}

}  // namespace
}  // namespace korvalin
