#pragma once
// How a session producer (a local shell, an SSH terminal) joins the registry and leaves it. Joining registers the
// session's queue at once, before the producer starts anything that can end the session, so leaving always comes
// after joining. The link's life is one forward-only phase, Joined → Ending → Left, guarded by one lock:
// - `end(reason)` records why the session ends; the first reason recorded is the one the page gets.
// - `leave(reason)` ends with `reason` unless one is recorded already, sends the one "ssh-closed" and removes the
//   session from the registry. Only the first call does anything, whichever thread makes it.
// A link destroyed without leaving (only when the runtime itself is torn down) sends nothing.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_handle.hpp"
#include "session/output_flow.hpp"
#include "session/session_events.hpp"
#include "session/session_manager.hpp"
#include "session/session_queue.hpp"

namespace korvalin::session {

class SessionLink {
 public:
  enum class Phase { Joined, Ending, Left };

  struct Joined;
  // Registers a new queue (and `flow`, for the page's acknowledgements) under `id`; gives the link and the queue's
  // receiving end, which the producer's own task applies.
  static Joined join(std::shared_ptr<AppHandle> app, std::shared_ptr<SessionManager> manager, std::string id,
                     std::shared_ptr<OutputFlow> flow = nullptr);

  SessionLink(const SessionLink&) = delete;
  SessionLink& operator=(const SessionLink&) = delete;

  const std::string& id() const { return id_; }
  // Records `reason` if none is recorded yet. The session stays registered.
  void end(EndReason reason);
  // See the header comment: one "ssh-closed" with the first reason, then the registry forgets the session.
  void leave(EndReason reason);

  Phase phase() const;

 private:
  SessionLink(std::shared_ptr<AppHandle> app, std::shared_ptr<SessionManager> manager, std::string id);
  // Moves the phase forward to `to`, recording `reason` when none is yet, and gives the reason in force; nothing
  // when the phase is there already.
  std::optional<EndReason> advance(Phase to, EndReason reason);

  const std::shared_ptr<AppHandle> app_;
  const std::shared_ptr<SessionManager> manager_;
  const std::string id_;
  mutable std::mutex mu_;
  Phase phase_ = Phase::Joined;
  EndReason reason_ = EndReason::Closed;
};

struct SessionLink::Joined {
  std::shared_ptr<SessionLink> link;
  SessionReceiver queue;
};

}  // namespace korvalin::session
