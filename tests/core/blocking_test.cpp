// The two ways to run a blocking job from a coroutine: run_blocking (awaited to its end) and abandonable_blocking
// (a cancelled caller walks away). Both take callables that own memory; these cases show each closure destroyed
// exactly once, whether the caller waits, is cancelled or runs out of time.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>

#include "core/async_support.hpp"
#include "core/runtime.hpp"

namespace korvalin {
namespace {

using namespace std::chrono_literals;

// Runs a coroutine on the runtime and waits for its result.
template <class T>
T run_on_runtime(asio::awaitable<T> work) {
  return asio::co_spawn(runtime_executor(), std::move(work), asio::use_future).get();
}

// A closure that owns memory: a long string (on the heap) and a share of `alive`, so a closure destroyed twice or
// never is seen (and a double free is caught by the sanitizer builds).
struct Owning {
  std::shared_ptr<int> alive;
  std::string text;
  std::string operator()() const { return text + "!"; }
};

Owning owning(const std::shared_ptr<int>& alive) { return Owning{alive, std::string(300, 'x')}; }

asio::awaitable<std::string> blocking_owning(std::shared_ptr<int> alive) {
  auto job = owning(alive);
  co_return co_await run_blocking(std::move(job));
}

asio::awaitable<std::string> abandonable_owning(std::shared_ptr<int> alive) {
  auto job = owning(alive);
  co_return co_await abandonable_blocking(std::move(job));
}

asio::awaitable<int> blocking_void(std::shared_ptr<int> alive) {
  int seen = 0;
  auto job = [alive, text = std::string(300, 'y'), &seen] { seen = static_cast<int>(text.size()); };
  co_await run_blocking(std::move(job));
  co_return seen;
}

TEST(Blocking, OwningClosuresGiveTheirResultAndAreDestroyedOnce) {
  auto alive = std::make_shared<int>(0);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(run_on_runtime(blocking_owning(alive)), std::string(300, 'x') + "!");
    EXPECT_EQ(run_on_runtime(abandonable_owning(alive)), std::string(300, 'x') + "!");
    EXPECT_EQ(run_on_runtime(blocking_void(alive)), 300);
  }
  // The abandonable job's closure goes with its pool thread's job, just after the reply.
  for (int i = 0; i < 200 && alive.use_count() > 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(alive.use_count(), 1);
}

TEST(Blocking, AnAbandonedJobRunsToItsEndAndItsClosureGoesOnce) {
  auto alive = std::make_shared<int>(0);
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto job = [alive, released, text = std::string(300, 'z')] {
    released.wait();
    return text;
  };
  // A deadline cancels the caller: it returns at the deadline while the job still waits.
  auto caller = [](decltype(job) job) -> asio::awaitable<bool> {
    auto r = co_await with_deadline(abandonable_blocking(std::move(job)), 50ms);
    co_return r.has_value();
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_on_runtime(caller(std::move(job))));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_GT(alive.use_count(), 1) << "the job still holds its closure";
  release->set_value();
  for (int i = 0; i < 400 && alive.use_count() > 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(alive.use_count(), 1);
}

TEST(Blocking, RunBlockingIsWaitedOutEvenPastADeadline) {
  // run_blocking cannot be abandoned: a deadline around it ends only when the job has ended.
  auto alive = std::make_shared<int>(0);
  auto caller = [](std::shared_ptr<int> alive) -> asio::awaitable<std::pair<bool, bool>> {
    auto finished = std::make_shared<bool>(false);
    auto job = [alive, finished, text = std::string(300, 'w')] {
      std::this_thread::sleep_for(300ms);
      *finished = true;
      return text;
    };
    auto r = co_await with_deadline(run_blocking(std::move(job)), 20ms);
    co_return std::pair{r.has_value(), *finished};
  };
  const auto [in_time, finished] = run_on_runtime(caller(alive));
  EXPECT_FALSE(in_time);
  EXPECT_TRUE(finished);
  EXPECT_EQ(alive.use_count(), 1);
}

}  // namespace
}  // namespace korvalin
