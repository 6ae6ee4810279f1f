/*
 * Connects the two ends of a session's queue through one shared state: the messages, an alive flag
 * for each end and at most one waiter. A push or a dropped sender wakes the waiter without handing
 * it a message, so the receiver has to look again. Messages queued before the sender went are
 * still delivered; those left when the receiver goes are discarded.
 */
#include "session/session_queue.hpp"

#include <asio/use_awaitable.hpp>

namespace korvalin::session {
namespace detail {

bool QueueState::push(SessionMessage msg) {
  Waiter wake;
  {
    std::lock_guard lk(mu_);
    if (!receiver_alive_) return false;
    items_.push_back(std::move(msg));
    wake = std::exchange(waiter_, nullptr);
  }
  if (wake) wake({});
  return true;
}

// GCC 12 at -O1 with ThreadSanitizer reports the moved-to message's vector as maybe uninitialised inside
// std::variant's move (a false positive of that release): silenced for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::optional<SessionMessage> QueueState::try_pop() {
  std::lock_guard lk(mu_);
  if (items_.empty()) return std::nullopt;
  SessionMessage m = std::move(items_.front());
  items_.pop_front();
  return m;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool QueueState::ended() const {
  std::lock_guard lk(mu_);
  return !sender_alive_ && items_.empty();
}

void QueueState::drop_sender() {
  Waiter wake;
  {
    std::lock_guard lk(mu_);
    sender_alive_ = false;
    wake = std::exchange(waiter_, nullptr);
  }
  if (wake) wake({});
}

void QueueState::drop_receiver() {
  // Both locals outlive the locked block, so the waiter is destroyed, uncalled, and the messages
  // are freed after unlocking.
  Waiter abandoned;
  std::deque<SessionMessage> dropped;
  {
    std::lock_guard lk(mu_);
    receiver_alive_ = false;
    dropped.swap(items_);
    abandoned = std::exchange(waiter_, nullptr);
  }
}

std::uint64_t QueueState::arm(Waiter waiter) {
  Waiter previous;
  {
    std::lock_guard lk(mu_);
    // Checked under the lock to catch a push or a dropped sender since the receiver last looked;
    // otherwise that wake would be missed.
    if (!items_.empty() || !sender_alive_) {
      waiter({});
      return 0;
    }
    previous = std::exchange(waiter_, std::move(waiter));
    waiter_id_ = next_id_++;
    if (previous) previous(asio::error::operation_aborted);
    return waiter_id_;
  }
}

void QueueState::cancel(std::uint64_t id) {
  Waiter w;
  {
    std::lock_guard lk(mu_);
    // A different id means the waiter was replaced, an empty waiter_ that it was already taken;
    // neither leaves anything to abort.
    if (id != waiter_id_ || !waiter_) return;
    w = std::exchange(waiter_, nullptr);
  }
  w(asio::error::operation_aborted);
}

}  // namespace detail

SessionSender& SessionSender::operator=(SessionSender&& other) noexcept {
  if (this != &other) {
    // Without this the overwritten queue would not learn that its sender went, and its receiver
    // could wait forever.
    if (state_) state_->drop_sender();
    state_ = std::move(other.state_);
  }
  return *this;
}

SessionSender::~SessionSender() {
  if (state_) state_->drop_sender();
}

bool SessionSender::push(SessionMessage msg) { return state_ && state_->push(std::move(msg)); }

SessionReceiver& SessionReceiver::operator=(SessionReceiver&& other) noexcept {
  if (this != &other) {
    if (state_) state_->drop_receiver();
    state_ = std::move(other.state_);
  }
  return *this;
}

SessionReceiver::~SessionReceiver() {
  if (state_) state_->drop_receiver();
}

std::optional<SessionMessage> SessionReceiver::try_receive() { return state_->try_pop(); }

bool SessionReceiver::ended() const { return state_->ended(); }

asio::awaitable<std::optional<SessionMessage>> SessionReceiver::receive() {
  for (;;) {
    if (auto m = try_receive()) co_return m;
    // A queue has ended only when it is empty too, so a message pushed just after try_receive
    // failed is picked up on the next turn.
    if (ended()) co_return std::nullopt;
    co_await async_wait_ready(asio::use_awaitable);
  }
}

std::pair<SessionSender, SessionReceiver> make_session_queue() {
  auto state = std::make_shared<detail::QueueState>();
  return {SessionSender(state), SessionReceiver(state)};
}

}  // namespace korvalin::session
