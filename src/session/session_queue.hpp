#pragma once
// A session's input queue: unbounded, first in first out, one sending end (held by the registry) and one
// receiving end (held by the session's own task).
//
// Closed for sending: the receiving end is gone; a push fails and the item is dropped.
// End of queue: the sending end is gone; the receiver still gets what was queued before, then learns the end.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/defer.hpp>
#include <asio/error.hpp>

#include "session/session_message.hpp"

namespace korvalin::session {

namespace detail {

class QueueState {
 public:
  using Waiter = std::function<void(std::error_code)>;

  bool push(SessionMessage msg);
  std::optional<SessionMessage> try_pop();
  bool ended() const;
  void drop_sender();
  void drop_receiver();

  // Completes `waiter` (through its executor) once an item is there or the queue has ended. Returns 0 when that
  // held already, else an id that `cancel` takes.
  std::uint64_t arm(Waiter waiter);
  // Completes the armed waiter with operation_aborted if it is still the one of `id`.
  void cancel(std::uint64_t id);

 private:
  mutable std::mutex mu_;
  std::deque<SessionMessage> items_;
  bool sender_alive_ = true;
  bool receiver_alive_ = true;
  Waiter waiter_;
  std::uint64_t waiter_id_ = 0;
  std::uint64_t next_id_ = 1;
};

}  // namespace detail

class SessionReceiver;

class SessionSender {
 public:
  SessionSender() = default;
  SessionSender(SessionSender&&) noexcept = default;
  SessionSender& operator=(SessionSender&& other) noexcept;
  SessionSender(const SessionSender&) = delete;
  SessionSender& operator=(const SessionSender&) = delete;
  ~SessionSender();

  // Queues `msg`; false (and `msg` dropped) when the queue is closed for sending. Never waits.
  bool push(SessionMessage msg);

 private:
  friend std::pair<SessionSender, SessionReceiver> make_session_queue();
  explicit SessionSender(std::shared_ptr<detail::QueueState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::QueueState> state_;
};

class SessionReceiver {
 public:
  SessionReceiver(SessionReceiver&&) noexcept = default;
  SessionReceiver& operator=(SessionReceiver&& other) noexcept;
  SessionReceiver(const SessionReceiver&) = delete;
  SessionReceiver& operator=(const SessionReceiver&) = delete;
  ~SessionReceiver();

  // The next item without waiting, if one is there.
  std::optional<SessionMessage> try_receive();
  // Every sending end is gone and every item has been taken.
  bool ended() const;

  // Waits until an item is there or the queue has ended, taking nothing, so it can be raced against other work
  // (for instance with the awaitable operators) without losing an item. Signature void(std::error_code);
  // per-operation cancellation completes it with asio::error::operation_aborted. A push from a runtime worker
  // resumes the waiter as that handler's continuation, on the same thread right after it (a keystroke reaches its
  // session without waking another thread).
  template <class Token>
  auto async_wait_ready(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [state = state_](auto handler) {
      auto slot = asio::get_associated_cancellation_slot(handler);
      auto ex = asio::get_associated_executor(handler);
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      const std::uint64_t id = state->arm(
          [ex, shared](std::error_code ec) { asio::defer(ex, [shared, ec]() mutable { std::move (*shared)(ec); }); });
      if (id != 0 && slot.is_connected()) slot.assign([state, id](asio::cancellation_type) { state->cancel(id); });
        },
        token);
  }

  // The next item, or nothing at the end of the queue.
  asio::awaitable<std::optional<SessionMessage>> receive();

 private:
  friend std::pair<SessionSender, SessionReceiver> make_session_queue();
  explicit SessionReceiver(std::shared_ptr<detail::QueueState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::QueueState> state_;
};

std::pair<SessionSender, SessionReceiver> make_session_queue();

}  // namespace korvalin::session
