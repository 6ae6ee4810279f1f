#include "core/runtime.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>

namespace korvalin {
namespace {

// Worker threads never take process signals: a child spawned from one must start with a clean mask anyway,
// and the main thread stays the one that handles them.
void block_signals() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;

  Runtime() {
    const unsigned n = runtime_worker_count();
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([this] {
        block_signals();
        pthread_setname_np(pthread_self(), "korvalin-rt");
        for (;;) {
          try {
            io.run();
            return;
          } catch (...) {
            // A handler that throws must not take the worker down with it.
          }
        }
      });
      threads.back().detach();
    }
  }
};

Runtime& the_runtime() {
  // Never destroyed: detached workers may still run while the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

class BlockingPool {
 public:
  void post(std::function<void()> job) {
    std::unique_lock lk(mu_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > static_cast<std::size_t>(idle_)) {
      std::thread(&BlockingPool::worker, this).detach();
    } else {
      cv_.notify_one();
    }
  }

 private:
  void worker() {
    block_signals();
    pthread_setname_np(pthread_self(), "korvalin-block");
    std::unique_lock lk(mu_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        const bool got = cv_.wait_for(lk, std::chrono::seconds(30), [&] { return !jobs_.empty(); });
        --idle_;
        if (!got) return;  // idle too long: let the thread go
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      try {
        job();
      } catch (...) {
      }
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  int idle_ = 0;
};

BlockingPool& blocking_pool() {
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

}  // namespace

asio::io_context& runtime() { return the_runtime().io; }
unsigned runtime_worker_count() { return std::max(2u, std::thread::hardware_concurrency()); }
void post_blocking(std::function<void()> job) { blocking_pool().post(std::move(job)); }

}  // namespace korvalin
