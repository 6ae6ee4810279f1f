/*
 * Ties a producer's session to the registry and makes its end happen once, by letting whichever
 * thread moves the phase to Left do the work.
 */
#include "session/session_link.hpp"

#include <utility>

namespace korvalin::session {

SessionLink::SessionLink(std::shared_ptr<AppHandle> app, std::shared_ptr<SessionManager> manager, std::string id)
    : app_(std::move(app)), manager_(std::move(manager)), id_(std::move(id)) {}

SessionLink::Joined SessionLink::join(std::shared_ptr<AppHandle> app, std::shared_ptr<SessionManager> manager,
                                      std::string id, std::shared_ptr<OutputFlow> flow) {
  std::shared_ptr<SessionLink> link(new SessionLink(std::move(app), std::move(manager), std::move(id)));
  auto [sender, receiver] = make_session_queue();
  link->manager_->insert(link->id_, std::move(sender), std::move(flow));
  return Joined{std::move(link), std::move(receiver)};
}

std::optional<EndReason> SessionLink::advance(Phase to, EndReason reason) {
  std::lock_guard lk(mu_);
  if (phase_ >= to) return std::nullopt;
  // Only the step out of Joined records a reason: end(Eof) followed by leave(Closed) still reports
  // Eof.
  if (phase_ == Phase::Joined) reason_ = reason;
  phase_ = to;
  return reason_;
}

void SessionLink::end(EndReason reason) { (void)advance(Phase::Ending, reason); }

void SessionLink::leave(EndReason reason) {
  const auto first = advance(Phase::Left, reason);
  if (!first) return;
  // The phase lock is already released here; a second caller gets nothing from advance, so the
  // event and the removal need no lock of the link's own.
  emit_closed(*app_, id_, *first);
  manager_->remove(id_);
}

SessionLink::Phase SessionLink::phase() const {
  std::lock_guard lk(mu_);
  return phase_;
}

}  // namespace korvalin::session
