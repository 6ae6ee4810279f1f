/*
 * Maps session ids to queue senders and output flows under one lock. Input goes through push into
 * the session's queue; acknowledgements go to the flow instead, through a shared pointer copied
 * out so that the flow survives a concurrent removal. Entries taken out of the map are moved to a
 * local and destroyed after unlocking, because dropping a sender ends its queue and can run the
 * receiver's waiter.
 */
#include "session/session_manager.hpp"

namespace korvalin::session {

void SessionManager::insert(const std::string& id, SessionSender sender, std::shared_ptr<OutputFlow> flow) {
  Entry old;
  {
    std::lock_guard lk(mu_);
    auto [it, added] = sessions_.try_emplace(id);
    old = std::exchange(it->second, Entry{std::move(sender), std::move(flow)});
  }
}

void SessionManager::remove(const std::string& id) {
  Entry gone;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    gone = std::move(it->second);
    sessions_.erase(it);
  }
}

Status SessionManager::push(const std::string& id, SessionMessage msg) {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return err("no such session");
  // An entry can outlast its queue's receiver, so a known id may still refuse the message.
  if (!it->second.sender.push(std::move(msg))) return err("session closed");
  return ok_status();
}

Status SessionManager::send(const std::string& id, std::vector<std::uint8_t> bytes) {
  return push(id, SessionMessage{SessionMessage::Data{std::move(bytes)}});
}

Status SessionManager::resize(const std::string& id, std::uint32_t cols, std::uint32_t rows) {
  return push(id, SessionMessage{SessionMessage::Resize{cols, rows}});
}

void SessionManager::close(const std::string& id) {
  Entry gone;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    // Once the entry is erased no later send finds it, so Close is the last message the registry
    // queues through it. The sender is dropped only afterwards, and the receiver still gets Close
    // before its queue ends.
    gone = std::move(it->second);
    sessions_.erase(it);
    // A queue without a consumer takes nothing; the entry goes all the same.
    gone.sender.push(SessionMessage{SessionMessage::Close{}});
  }
}

void SessionManager::acknowledge(const std::string& id, std::uint64_t bytes) {
  std::shared_ptr<OutputFlow> flow;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    flow = it->second.flow;
  }
  if (flow) flow->acknowledge(bytes);
}

void SessionManager::release_output() {
  std::vector<std::shared_ptr<OutputFlow>> flows;
  {
    std::lock_guard lk(mu_);
    for (const auto& [id, entry] : sessions_)
      if (entry.flow) flows.push_back(entry.flow);
  }
  // Outside the lock: a resumed producer may emit and reach the registry at once.
  for (const auto& f : flows) f->release();
}

bool SessionManager::contains(const std::string& id) const {
  std::lock_guard lk(mu_);
  return sessions_.count(id) != 0;
}

std::size_t SessionManager::size() const {
  std::lock_guard lk(mu_);
  return sessions_.size();
}

}  // namespace korvalin::session
