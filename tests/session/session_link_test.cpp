// The link between a session producer and the registry: joining, the first end reason, one "ssh-closed".
#include <gtest/gtest.h>

#include <thread>

#include "session/session_link.hpp"
#include "support/recording_app_handle.hpp"

namespace korvalin {
namespace {

using session::EndReason;
using session::SessionLink;

// The app records the events and the manager is the registry. Links joined through one instance
// share both, so tests can compare what was sent with what is still registered.
struct Linked {
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<session::SessionManager> manager = std::make_shared<session::SessionManager>();

  SessionLink::Joined join(const std::string& id) { return SessionLink::join(app, manager, id); }
  // The "ssh-closed" payloads, in order.
  std::vector<std::string> closed() const {
    std::vector<std::string> out;
    for (const auto& e : app->events())
      if (e.name == "ssh-closed") out.push_back(e.payload);
    return out;
  }
};

// Payloads are compared as exact text, key order included. The id is not escaped, so use plain ids
// here.
std::string closed_payload(const std::string& id, const char* reason) {
  return R"({"sessionId":")" + id + R"(","reason":")" + reason + R"("})";
}

TEST(SessionLink, JoiningRegistersTheQueueAtOnce) {
  Linked t;
  auto [link, queue] = t.join("s");
  EXPECT_EQ(link->id(), "s");
  EXPECT_TRUE(t.manager->contains("s"));
  // The send succeeds with no step by the producer after the join, which shows that the returned
  // queue is the registered one.
  ASSERT_TRUE(t.manager->send("s", {'a'}));
  auto m = queue.try_receive();
  ASSERT_TRUE(m);
  EXPECT_TRUE(std::holds_alternative<session::SessionMessage::Data>(m->value));
}

// Steps a producer takes, in order; the page gets the reason of the first.
struct EndCase {
  const char* name;
  // True calls leave(), false calls end(). Each list needs at least one leave, because the test
  // expects a close event and the Left phase.
  std::vector<std::pair<bool, EndReason>> steps;  // (leave?, reason)
  const char* wire;
};

class FirstEndReason : public ::testing::TestWithParam<EndCase> {};

TEST_P(FirstEndReason, IsTheOneThePageGets) {
  Linked t;
  auto joined = t.join("s");
  for (const auto& [leave, reason] : GetParam().steps) {
    if (leave) joined.link->leave(reason);
    else joined.link->end(reason);
  }
  // Comparing the whole list checks the reason and also that exactly one event was sent.
  EXPECT_EQ(t.closed(), std::vector<std::string>{closed_payload("s", GetParam().wire)});
  EXPECT_FALSE(t.manager->contains("s"));
  EXPECT_EQ(joined.link->phase(), SessionLink::Phase::Left);
}

// In RecordedBeforeTheLeave, end(Disconnected) fixes the reason and leave(Eof) sends it, giving
// "disconnected". In RecordAfterTheLeaveIgnored, the first leave has already sent "closed", so the
// later calls must neither send again nor move the phase back.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstEndReason,
    ::testing::Values(
        EndCase{"LeaveAlone", {{true, EndReason::Eof}}, "eof"},
        EndCase{"LeaveAsClosed", {{true, EndReason::Closed}}, "closed"},
        EndCase{"RecordedBeforeTheLeave", {{false, EndReason::Disconnected}, {true, EndReason::Eof}}, "disconnected"},
        EndCase{"SecondRecordIgnored",
                {{false, EndReason::Eof}, {false, EndReason::Disconnected}, {true, EndReason::Closed}},
                "eof"},
        EndCase{"RecordAfterTheLeaveIgnored",
                {{true, EndReason::Closed}, {false, EndReason::Disconnected}, {true, EndReason::Eof}},
                "closed"}),
    [](const auto& info) { return std::string(info.param.name); });

// end() records a reason and moves the phase to Ending; unregistering and the close event wait for
// leave().
TEST(SessionLink, EndingKeepsTheSessionRegistered) {
  Linked t;
  auto [link, queue] = t.join("s");
  link->end(EndReason::Disconnected);
  EXPECT_EQ(link->phase(), SessionLink::Phase::Ending);
  EXPECT_TRUE(t.manager->contains("s"));
  EXPECT_TRUE(t.closed().empty());
}

// A second leave sends nothing and leaves alone whatever the registry holds under the id by then.
TEST(SessionLink, LeavingTwiceIsHarmless) {
  Linked t;
  auto first = t.join("s");
  first.link->leave(EndReason::Eof);
  // The id is taken again by a new link, so the old link's second leave would remove a live
  // session if it went by id alone.
  auto second = t.join("s");
  first.link->leave(EndReason::Closed);
  EXPECT_EQ(t.closed(), std::vector<std::string>{closed_payload("s", "eof")});
  EXPECT_TRUE(t.manager->contains("s"));
}

// A local shell's reader thread and input task end the same session at once: one event, one of their reasons.
TEST(SessionLink, ConcurrentEndsSendOneClose) {
  Linked t;
  constexpr int kSessions = 200;
  std::vector<std::shared_ptr<SessionLink>> links;
  // Keeping the receivers gives every queue a consumer until the threads are done.
  std::vector<session::SessionReceiver> queues;
  for (int i = 0; i < kSessions; ++i) {
    auto [link, queue] = t.join("s" + std::to_string(i));
    links.push_back(std::move(link));
    queues.push_back(std::move(queue));
  }
  // Both threads walk the same links in the same order. One only leaves, the other records first,
  // so a leave can meet either a record or another leave.
  auto run = [&](EndReason reason, bool record_first) {
    for (const auto& link : links) {
      if (record_first) link->end(reason);
      link->leave(reason);
    }
  };
  std::thread a(run, EndReason::Eof, false);
  std::thread b(run, EndReason::Disconnected, true);
  a.join();
  b.join();
  EXPECT_EQ(t.manager->size(), 0u);
  const auto closed = t.closed();
  // The total and the per-id count work together: 200 events with one match for each of 200 ids
  // leaves no room for a duplicate or a foreign payload. Either reason is accepted because the
  // winning thread can differ per session.
  ASSERT_EQ(closed.size(), static_cast<std::size_t>(kSessions));
  for (int i = 0; i < kSessions; ++i) {
    const std::string id = "s" + std::to_string(i);
    const auto n = std::count_if(closed.begin(), closed.end(), [&](const std::string& p) {
      return p == closed_payload(id, "eof") || p == closed_payload(id, "disconnected");
    });
    EXPECT_EQ(n, 1) << id;
  }
}

}  // namespace
}  // namespace korvalin
