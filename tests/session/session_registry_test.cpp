// The registry, its queues, the session commands and the two events, without any transport.
#include <gtest/gtest.h>

#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "session/session_events.hpp"
#include "session/session_manager.hpp"
#include "session_harness.hpp"
#include "support/dispatch.hpp"

namespace korvalin {
namespace {

using session::SessionMessage;
using testing::dispatch;

std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// An app whose registry holds one session, with the test itself as the consumer. The receiver is
// optional so that a test can drop it, to imitate a consumer that has gone, or replace it.
struct Registered {
  std::shared_ptr<AppCore> app = testing::make_app_core();
  std::optional<session::SessionReceiver> rx;

  explicit Registered(const std::string& id = "s") {
    auto [tx, r] = session::make_session_queue();
    // The sender moves into the registry, so removing or replacing the entry is what ends the
    // queue seen through rx.
    manager().insert(id, std::move(tx));
    rx.emplace(std::move(r));
  }
  // The same registry that the dispatched commands use, so direct calls and commands can be mixed
  // in one test.
  session::SessionManager& manager() { return *app->state.get<session::SessionManager>(); }
  testing::CallResult call(const std::string& command, const std::string& json) { return dispatch(app, command, json); }
};

struct Base64Case {
  const char* b64;
  bool valid;
};

class SshSendBase64 : public ::testing::TestWithParam<Base64Case> {};

// The id is never registered, so the error tells which check ran first: "no such session" means
// the text was decoded, "bad base64: " means it was refused before the lookup.
TEST_P(SshSendBase64, IsCheckedBeforeTheSessionLookup) {
  auto app = testing::make_app_core();
  const auto r = dispatch(app, "ssh_send", Json{{"sessionId", "never-registered"}, {"b64", GetParam().b64}}.dump());
  ASSERT_EQ(r.replies, 1);
  ASSERT_FALSE(r.reply.ok);
  if (GetParam().valid) {
    EXPECT_EQ(r.reply.error, "no such session");
  } else {
    // Finding the prefix at position 0 is a starts-with test; the size check then requires some
    // detail after it.
    EXPECT_EQ(r.reply.error.rfind("bad base64: ", 0), 0u) << r.reply.error;
    EXPECT_GT(r.reply.error.size(), std::string("bad base64: ").size());
  }
}

// A decoder that skipped white space, tolerated lost padding or took the URL-safe alphabet would
// get as far as the lookup, and the false rows would fail with "no such session".
INSTANTIATE_TEST_SUITE_P(Table, SshSendBase64,
                         ::testing::Values(Base64Case{"QQ==", true}, Base64Case{"", true}, Base64Case{"aGk=", true},
                                           Base64Case{"QR==", false},    // pad bits set
                                           Base64Case{"QQ", false},      // no padding
                                           Base64Case{"QQ=", false},     // length not a multiple of four
                                           Base64Case{"Q===", false},    // too much padding
                                           Base64Case{"QQ==\n", false},  // white space
                                           Base64Case{"QQ ==", false}, Base64Case{"-_8=", false}));  // URL-safe

// An empty send must still arrive as a Data item of its own rather than be dropped.
TEST(SshSend, QueuesTheDecodedBytesAndAnEmptyItem) {
  Registered s;
  auto r = s.call("ssh_send", R"({"sessionId":"s","b64":"aGk="})");
  ASSERT_TRUE(r.reply.ok) << r.reply.error;
  EXPECT_EQ(r.reply.json, "null");
  r = s.call("ssh_send", R"({"sessionId":"s","b64":""})");
  ASSERT_TRUE(r.reply.ok) << r.reply.error;

  auto first = s.rx->try_receive();
  ASSERT_TRUE(first);
  // The type is asserted first because std::get throws on the wrong alternative.
  ASSERT_TRUE(std::holds_alternative<SessionMessage::Data>(first->value));
  EXPECT_EQ(bytes_text(std::get<SessionMessage::Data>(first->value).bytes), "hi");
  auto second = s.rx->try_receive();
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<SessionMessage::Data>(second->value));
  EXPECT_TRUE(std::get<SessionMessage::Data>(second->value).bytes.empty());
}

// Zero and 4294967295, the largest 32-bit value, must both pass without clamping. Reading them
// back in sending order also checks that the queue is first in, first out.
TEST(SshResize, QueuesTheValuesUnchanged) {
  Registered s;
  ASSERT_TRUE(s.call("ssh_resize", R"({"sessionId":"s","cols":0,"rows":0})").reply.ok);
  ASSERT_TRUE(s.call("ssh_resize", R"({"sessionId":"s","cols":100000,"rows":4294967295})").reply.ok);
  for (auto [cols, rows] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {100000, 4294967295u}}) {
    auto m = s.rx->try_receive();
    ASSERT_TRUE(m);
    ASSERT_TRUE(std::holds_alternative<SessionMessage::Resize>(m->value));
    EXPECT_EQ(std::get<SessionMessage::Resize>(m->value).cols, cols);
    EXPECT_EQ(std::get<SessionMessage::Resize>(m->value).rows, rows);
  }
}

// Send and resize report an unknown id, but disconnect answers with success, so closing a session
// that has already gone is no error.
TEST(SessionCommands, UnknownIdIsNoSuchSession) {
  auto app = testing::make_app_core();
  EXPECT_EQ(dispatch(app, "ssh_send", R"({"sessionId":"x","b64":"QQ=="})").reply.error, "no such session");
  EXPECT_EQ(dispatch(app, "ssh_resize", R"({"sessionId":"x","cols":1,"rows":1})").reply.error, "no such session");
  const auto r = dispatch(app, "ssh_disconnect", R"({"sessionId":"x"})");
  EXPECT_TRUE(r.reply.ok);
  EXPECT_EQ(r.reply.json, "null");
}

TEST(SessionCommands, AQueueWithoutConsumerIsSessionClosedUntilDisconnect) {
  Registered s;
  // Destroying the receiver leaves the registry entry in place. That is why the error is "session
  // closed" and not "no such session", and why failed sends do not remove the id; disconnect does.
  s.rx.reset();
  EXPECT_EQ(s.call("ssh_send", R"({"sessionId":"s","b64":"QQ=="})").reply.error, "session closed");
  EXPECT_EQ(s.call("ssh_resize", R"({"sessionId":"s","cols":1,"rows":1})").reply.error, "session closed");
  EXPECT_TRUE(s.manager().contains("s"));
  EXPECT_TRUE(s.call("ssh_disconnect", R"({"sessionId":"s"})").reply.ok);
  EXPECT_FALSE(s.manager().contains("s"));
}

// The first disconnect queues a Close behind the waiting data and drops the entry. The second
// finds no entry, so the consumer reads Data, Close and then the end.
TEST(SessionCommands, DisconnectTwiceQueuesOneCloseAndEndsTheQueue) {
  Registered s;
  ASSERT_TRUE(s.call("ssh_send", R"({"sessionId":"s","b64":"QQ=="})").reply.ok);
  EXPECT_TRUE(s.call("ssh_disconnect", R"({"sessionId":"s"})").reply.ok);
  EXPECT_TRUE(s.call("ssh_disconnect", R"({"sessionId":"s"})").reply.ok);
  EXPECT_FALSE(s.manager().contains("s"));
  auto data = s.rx->try_receive();
  ASSERT_TRUE(data);
  EXPECT_TRUE(std::holds_alternative<SessionMessage::Data>(data->value));
  auto close = s.rx->try_receive();
  ASSERT_TRUE(close);
  EXPECT_TRUE(std::holds_alternative<SessionMessage::Close>(close->value));
  EXPECT_FALSE(s.rx->try_receive());
  EXPECT_TRUE(s.rx->ended());
}

TEST(SessionAck, ReachesTheSessionsFlowAndAnUnknownIdIsNull) {
  Registered reg("s");
  // The marks are the pause and resume levels: output pauses at 100 outstanding bytes and resumes
  // once acks bring it down to 10.
  auto flow = std::make_shared<session::OutputFlow>(session::FlowMarks{100, 10});
  {
    auto [tx, rx] = session::make_session_queue();
    reg.manager().insert("t", std::move(tx), flow);
    // Replaces the receiver of "s" with that of "t", so the queue of "t" keeps its consumer after
    // this block. From here on "s" has none, and it never had a flow.
    reg.rx.emplace(std::move(rx));
  }
  flow->emitted(100);
  ASSERT_TRUE(flow->paused());
  // An ack gets the same null reply whether the session has a flow, has none or does not exist.
  for (const char* id : {"t", "s", "never-registered"}) {
    const auto r = reg.call("session_ack", Json{{"sessionId", id}, {"bytes", 90}}.dump());
    ASSERT_EQ(r.replies, 1);
    ASSERT_TRUE(r.reply.ok) << r.reply.error;
    EXPECT_EQ(r.reply.json, "null");
  }
  // 100 emitted less 90 acked leaves 10. The acks for the other two ids must not count against
  // this flow.
  EXPECT_EQ(flow->outstanding(), 10u);
  EXPECT_FALSE(flow->paused());
  // 10 + 90 reaches 100 again and pauses, so the release below has something to undo.
  flow->emitted(90);
  ASSERT_TRUE(flow->paused());
  reg.manager().release_output();  // a page load
  EXPECT_FALSE(flow->paused());
}

// Inserting over an id drops the old sender but not what it had queued. The old consumer still
// gets 'a', and ended() stays false until that item is taken; 'b' goes to the new queue.
TEST(SessionManager, InsertOverAnIdEndsTheOldQueueAfterItsItems) {
  Registered s;
  ASSERT_TRUE(s.manager().send("s", {'a'}));
  auto [tx2, rx2] = session::make_session_queue();
  s.manager().insert("s", std::move(tx2));
  EXPECT_EQ(s.manager().size(), 1u);
  EXPECT_FALSE(s.rx->ended());
  EXPECT_TRUE(s.rx->try_receive());
  EXPECT_TRUE(s.rx->ended());
  ASSERT_TRUE(s.manager().send("s", {'b'}));
  EXPECT_TRUE(rx2.try_receive());
  EXPECT_FALSE(rx2.ended());
}

// Unlike disconnect, remove queues no Close: the consumer gets the items already sent and then the
// end.
TEST(SessionManager, RemovePushesNothingAndIgnoresUnknownIds) {
  Registered s;
  s.manager().remove("unknown");
  EXPECT_EQ(s.manager().size(), 1u);
  ASSERT_TRUE(s.manager().send("s", {'a'}));
  s.manager().remove("s");
  EXPECT_FALSE(s.manager().contains("s"));
  auto m = s.rx->try_receive();
  ASSERT_TRUE(m);
  EXPECT_TRUE(std::holds_alternative<SessionMessage::Data>(m->value));
  EXPECT_FALSE(s.rx->try_receive());
  EXPECT_TRUE(s.rx->ended());
}

// The payloads are compared as text, so a change of key order fails even though the JSON would
// mean the same. The id with a quote in it checks the escaping.
TEST(SessionEvents, PayloadsKeepTheirKeyOrder) {
  RecordingAppHandle h;
  session::emit_data(h, "id-1", {});
  // A named string, because the span below only points at its bytes.
  const std::string hi = "hi";
  session::emit_data(h, "id-1", std::span(reinterpret_cast<const std::uint8_t*>(hi.data()), hi.size()));
  session::emit_closed(h, "id-1", session::EndReason::Eof);
  session::emit_closed(h, "q\"id", session::EndReason::Disconnected);
  const auto ev = h.events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].name, "ssh-data");
  EXPECT_EQ(ev[0].payload, R"({"sessionId":"id-1","b64":""})");
  EXPECT_EQ(ev[1].payload, R"({"sessionId":"id-1","b64":"aGk="})");
  EXPECT_EQ(ev[2].name, "ssh-closed");
  EXPECT_EQ(ev[2].payload, R"({"sessionId":"id-1","reason":"eof"})");
  EXPECT_EQ(ev[3].payload, R"({"sessionId":"q\"id","reason":"disconnected"})");
}

TEST(SessionQueue, ReceiveDrainsThenReportsTheEnd) {
  auto [tx, rx] = session::make_session_queue();
  tx.push(SessionMessage{SessionMessage::Resize{1, 2}});
  asio::io_context io;
  std::vector<int> got;  // 1: an item, 0: the end
  // The lambda is handed over uncalled, so asio keeps the closure alive while the coroutine uses
  // its captures.
  asio::co_spawn(
      io,
      [&rx = rx, &got]() -> asio::awaitable<void> {
        for (;;) {
          auto m = co_await rx.receive();
          got.push_back(m ? 1 : 0);
          if (!m) co_return;
        }
      },
      asio::detached);
  // poll() runs what is ready without blocking: the coroutine takes the one item and suspends in
  // its second receive. The waiting coroutine still counts as work, so run() can carry on later
  // without a restart.
  io.poll();
  EXPECT_EQ(got, std::vector<int>{1});
  { session::SessionSender gone = std::move(tx); }
  io.run();
  EXPECT_EQ(got, (std::vector<int>{1, 0}));
}

// A consumer that races the queue against other work (as a session pump does) loses no item and keeps the order.
TEST(SessionQueue, WaitReadyRacedAgainstATimerLosesNothing) {
  using namespace asio::experimental::awaitable_operators;
  auto [tx, rx] = session::make_session_queue();
  asio::io_context io;
  std::vector<std::uint8_t> got;
  int timeouts = 0;
  asio::co_spawn(
      io,
      [&rx = rx, &got, &timeouts]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        for (;;) {
          // A new 50 microsecond timer for each round, so waits are cut short again and again
          // while the producer is running.
          asio::steady_timer t(ex, std::chrono::microseconds(50));
          // The first operation to finish cancels the other; index 1 means the timer won. The wait
          // only signals readiness and takes nothing, so cancelling it cannot lose an item.
          auto which = co_await (rx.async_wait_ready(asio::use_awaitable) || t.async_wait(asio::use_awaitable));
          if (which.index() == 1) ++timeouts;
          while (auto m = rx.try_receive()) got.push_back(std::get<SessionMessage::Data>(m->value).bytes.at(0));
          // Checked after the drain, and whichever side won, so the coroutine leaves only when the
          // sender is gone and no item is left.
          if (rx.ended()) co_return;
        }
      },
      asio::detached);
  // The closure owns the sender, which is destroyed when the thread finishes. That ends the queue
  // and lets io.run() return before the join.
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 2000; ++i) {
      // The values run from 0 to 250 and start over, so each fits a byte. A lost or swapped item
      // breaks the match with i % 251 in the final loop.
      tx.push(SessionMessage{SessionMessage::Data{{static_cast<std::uint8_t>(i % 251)}}});
      // Pauses after items 0, 64, 128 and so on, for longer than the consumer's timer, so that the
      // timer gets its chances to win.
      if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  io.run();
  producer.join();
  ASSERT_EQ(got.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(got[i], i % 251) << i;
  // Without at least one timer win, no queue wait would have been cancelled and the race would be
  // untested.
  EXPECT_GT(timeouts, 0);
}

}  // namespace
}  // namespace korvalin
