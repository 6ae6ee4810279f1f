// Output flow control on its own: the marks, the waits of a reading thread and of a reading task.
#include <gtest/gtest.h>

#include <atomic>
#include <span>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "session/output_flow.hpp"

namespace korvalin {
namespace {

using namespace std::chrono_literals;
using session::OutputFlow;

TEST(OutputFlow, PausesAtTheHighMarkAndResumesAtTheLowMark) {
  OutputFlow f({100, 40});
  f.emitted(99);
  EXPECT_FALSE(f.paused());
  f.emitted(1);
  EXPECT_TRUE(f.paused());
  f.acknowledge(59);  // 41 left
  EXPECT_TRUE(f.paused());
  f.acknowledge(1);
  EXPECT_FALSE(f.paused());
  f.emitted(60);
  EXPECT_TRUE(f.paused());
  f.acknowledge(1000);  // more than is outstanding (output the session did not count)
  EXPECT_EQ(f.outstanding(), 0u);
  EXPECT_FALSE(f.paused());
  f.emitted(150);
  ASSERT_TRUE(f.paused());
  f.release();  // a page load
  EXPECT_EQ(f.outstanding(), 0u);
  EXPECT_FALSE(f.paused());
  f.emitted(150);
  ASSERT_TRUE(f.paused());
  f.unmeter();  // the session ends: it never waits again
  EXPECT_FALSE(f.paused());
  f.emitted(1000);
  EXPECT_FALSE(f.paused());
}

// Bytes 1000/400, lines 10/4. Each step: emit (bytes, lines) or acknowledge bytes, then the expected state.
TEST(OutputFlow, LinesPauseLikeBytesAndBothMustBeLowToResume) {
  struct Step {
    const char* what;
    std::uint64_t emit_bytes, emit_lines, ack;
    bool paused;
    std::uint64_t lines;
  };
  const Step steps[] = {
      {"nine lines in few bytes", 18, 9, 0, false, 9},
      {"the tenth line", 2, 1, 0, true, 10},
      {"half of the first piece: its lines stay", 0, 0, 9, true, 10},
      {"the first piece whole: 1 line left", 0, 0, 9, false, 1},
      {"many bytes, no lines", 1000, 0, 0, true, 1},
      {"bytes low again", 0, 0, 700, false, 0},
      {"lines high while bytes are low", 24, 12, 0, true, 12},
      {"acknowledged past every mark", 0, 0, 5000, false, 0},
  };
  OutputFlow f({1000, 400, 10, 4});
  for (const auto& s : steps) {
    if (s.emit_bytes > 0) f.emitted(s.emit_bytes, s.emit_lines);
    if (s.ack > 0) f.acknowledge(s.ack);
    EXPECT_EQ(f.paused(), s.paused) << s.what;
    EXPECT_EQ(f.outstanding_lines(), s.lines) << s.what;
  }
  // Lines are counted from the bytes given; a page load takes them all.
  const std::string yes(30, 'y');
  std::string lines;
  for (char c : yes) lines += std::string{c, '\n'};
  f.emitted(std::span(reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()));
  EXPECT_EQ(f.outstanding_lines(), 30u);
  EXPECT_TRUE(f.paused());
  f.release();
  EXPECT_EQ(f.outstanding_lines(), 0u);
  EXPECT_FALSE(f.paused());
}

TEST(OutputFlow, ABlockedReaderThreadWakesOnAcknowledgement) {
  OutputFlow f({10, 5});
  f.emitted(10);
  std::atomic<bool> woke{false};
  std::thread reader([&] {
    f.wait_open();
    woke = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(woke.load());
  f.acknowledge(5);
  reader.join();
  EXPECT_TRUE(woke.load());
}

TEST(OutputFlow, AWaitingTaskWakesOnResumeAndACancelledWaitEndsQuietly) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  OutputFlow f({10, 5});
  f.emitted(10);
  bool woke = false, timer_won = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer t(io, 20ms);
        const auto first = co_await (f.async_wait_open(asio::use_awaitable) || t.async_wait(asio::use_awaitable));
        timer_won = first.index() == 1;
        co_await f.async_wait_open(asio::use_awaitable);
        woke = true;
      },
      asio::detached);
  io.run_for(100ms);
  EXPECT_TRUE(timer_won);
  EXPECT_FALSE(woke);
  f.acknowledge(10);
  io.restart();
  io.run_for(100ms);
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace korvalin
