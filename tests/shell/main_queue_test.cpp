// The main thread's queue: order of jobs and events, and how events are gathered into batches for the page.
#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/main_queue.hpp"

namespace {

using namespace korvalin::shell;
using namespace std::chrono_literals;

// What reached the main thread, in order: each batch as its JSON text, each job as "job <n>".
struct Seen {
  std::vector<std::string> log;
};

// Runs what the main loop has ready now, without waiting for timers that are not due.
void run_ready() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::string batch_of(std::initializer_list<const char*> names) {
  std::vector<PageEvent> events;
  for (const char* n : names) events.push_back({n, "0"});
  return event_batch(events);
}

TEST(MainQueue, AnEventAfterAQuietSpellGoesAtOnceAndTheNextOnesWaitForTheSpacing) {
  Seen seen;
  // A spacing no test run reaches: what waits for it only goes with a job.
  MainQueue queue([&](std::string batch) { seen.log.push_back(batch); }, 1h);
  queue.post_event("a", "0");
  run_ready();
  ASSERT_EQ(seen.log, std::vector<std::string>{batch_of({"a"})});  // a lone keystroke's echo waits for nothing

  queue.post_event("b", "0");
  queue.post_event("c", "0");
  run_ready();
  EXPECT_EQ(seen.log.size(), 1u);  // within the spacing of the last batch: held

  queue.post([&] { seen.log.emplace_back("job 1"); });  // a reply is never held, and goes after what came before it
  run_ready();
  EXPECT_EQ(seen.log, (std::vector<std::string>{batch_of({"a"}), batch_of({"b", "c"}), "job 1"}));
}

TEST(MainQueue, AfterInputTheNextEventsGoAtOnce) {
  Seen seen;
  MainQueue queue([&](std::string batch) { seen.log.push_back(batch); }, 1h);
  for (const char* echo : {"a", "b", "c"}) {  // keys typed as fast as their echoes come
    queue.expect_echo();
    queue.post_event(echo, "0");
    run_ready();
  }
  queue.post_event("d", "0");  // output nobody typed for, right after a batch: held
  run_ready();
  EXPECT_EQ(seen.log, (std::vector<std::string>{batch_of({"a"}), batch_of({"b"}), batch_of({"c"})}));
}

TEST(MainQueue, HeldEventsGoTogetherWhenTheSpacingEnds) {
  Seen seen;
  MainQueue queue([&](std::string batch) { seen.log.push_back(batch); }, 5ms);
  queue.post_event("a", "0");
  run_ready();
  queue.post_event("b", "0");
  queue.post_event("c", "0");
  while (seen.log.size() < 2) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(seen.log, (std::vector<std::string>{batch_of({"a"}), batch_of({"b", "c"})}));
}

TEST(MainQueue, WithoutSpacingEachIdleMomentDeliversWhatCame) {
  Seen seen;
  MainQueue queue([&](std::string batch) { seen.log.push_back(batch); }, 0us);
  queue.post_event("a", "0");
  queue.post([&] { seen.log.emplace_back("job 1"); });
  queue.post_event("b", "0");
  run_ready();
  queue.post_event("c", "0");
  run_ready();
  EXPECT_EQ(seen.log, (std::vector<std::string>{batch_of({"a"}), "job 1", batch_of({"b"}), batch_of({"c"})}));
}

}  // namespace
