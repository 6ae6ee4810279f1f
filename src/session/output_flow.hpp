#pragma once
// Flow control of one session's output towards the page. The producer counts the bytes it emits as "ssh-data";
// the page acknowledges them (`session_ack`) once its terminal has taken them. Above the high mark of
// unacknowledged bytes, or of unacknowledged lines, the producer stops reading its terminal or channel, and it reads
// again once the page is back below both low marks, so a program that writes faster than the page draws is slowed
// instead of burying the page. Nothing is dropped or merged: the producer only waits before its next read.
//
// Lines count because the page's time to draw grows with them as much as with bytes: a megabyte of short lines
// (`yes`) is hundreds of thousands of scrolled lines, seconds of drawing that a Ctrl+C and the shell's next prompt
// would wait behind. The line marks keep that backlog to a fraction of a second.
//
// Thread-safe; the producer may wait from a thread (wait_open) or a coroutine (async_wait_open).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

namespace korvalin::session {

struct FlowMarks {
  std::uint64_t high = 1u << 20;     // pause once this many bytes are unacknowledged
  std::uint64_t low = 256u << 10;    // resume once no more than this many are (and the lines are low too)
  std::uint64_t high_lines = 16384;  // pause once this many line feeds are unacknowledged
  std::uint64_t low_lines = 4096;    // resume once no more than this many are (and the bytes are low too)
};

// Line feeds in `bytes`.
std::uint64_t count_lines(std::span<const std::uint8_t> bytes);

class OutputFlow {
 public:
  explicit OutputFlow(FlowMarks marks = default_marks()) : marks_(marks) {}
  OutputFlow(const OutputFlow&) = delete;
  OutputFlow& operator=(const OutputFlow&) = delete;

  // The marks new sessions get. Process-wide; tests change them.
  static FlowMarks default_marks();
  static void set_default_marks(FlowMarks marks);

  // Producer: `bytes` go out now. Count them before emitting, so an acknowledgement can never come first.
  void emitted(std::span<const std::uint8_t> bytes) { emitted(bytes.size(), count_lines(bytes)); }
  // The same for `n` bytes holding `lines` line feeds.
  void emitted(std::uint64_t n, std::uint64_t lines = 0);
  // Page: `n` bytes were taken, the oldest first. More than is outstanding counts as all of it. The lines of an
  // emitted piece count as taken once all of its bytes are.
  void acknowledge(std::uint64_t n);
  // A page load: whatever the old page held is gone with it, so nothing is outstanding any more.
  void release();
  // The session is ending (or nobody can acknowledge it any more): it never pauses again.
  void unmeter();

  bool paused() const;
  std::uint64_t outstanding() const;
  std::uint64_t outstanding_lines() const;

  // Blocks until the producer may read.
  void wait_open();

  // Completes once the producer may read (at once when it may). Signature void(std::error_code); per-operation
  // cancellation completes it with asio::error::operation_aborted.
  template <class Token>
  auto async_wait_open(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this](auto handler) {
      auto slot = asio::get_associated_cancellation_slot(handler);
      auto ex = asio::get_associated_executor(handler);
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      const std::uint64_t id = arm(
          [ex, shared](std::error_code ec) { asio::post(ex, [shared, ec]() mutable { std::move (*shared)(ec); }); });
      if (id != 0 && slot.is_connected()) slot.assign([this, id](asio::cancellation_type) { cancel(id); });
        },
        token);
  }

 private:
  using Waiter = std::function<void(std::error_code)>;
  // Runs `waiter` now and returns 0 when reading may go on; else keeps it for the resume and returns its id.
  std::uint64_t arm(Waiter waiter);
  void cancel(std::uint64_t id);
  // Called with the lock held after a change that may end a pause; gives the waiter to run outside the lock.
  Waiter resume_locked();
  // Called with the lock held: everything emitted so far counts as taken.
  void take_all_locked();

  // An emitted piece with line feeds: where it ends in the byte stream and the line count there.
  struct LineMark {
    std::uint64_t end_byte;
    std::uint64_t end_line;
  };

  const FlowMarks marks_;
  mutable std::mutex mu_;
  std::condition_variable open_cv_;
  std::uint64_t emitted_bytes_ = 0;  // totals since the start
  std::uint64_t acked_bytes_ = 0;
  std::uint64_t emitted_lines_ = 0;
  std::uint64_t acked_lines_ = 0;
  std::deque<LineMark> line_marks_;  // pieces with line feeds not yet wholly acknowledged, oldest first
  bool paused_ = false;
  bool unmetered_ = false;
  Waiter waiter_;
  std::uint64_t waiter_id_ = 0;
  std::uint64_t next_id_ = 1;
};

}  // namespace korvalin::session
