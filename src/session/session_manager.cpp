#include "session/session_manager.hpp"

namespace korvalin::session {

void SessionManager::insert(const std::string& id, SessionSender sender) {
  SessionSender old;
  {
    std::lock_guard lk(mu_);
    auto [it, added] = sessions_.try_emplace(id);
    old = std::exchange(it->second, std::move(sender));
  }
}

void SessionManager::remove(const std::string& id) {
  SessionSender gone;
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
  if (!it->second.push(std::move(msg))) return err("session closed");
  return ok_status();
}

Status SessionManager::send(const std::string& id, std::vector<std::uint8_t> bytes) {
  return push(id, SessionMessage{SessionMessage::Data{std::move(bytes)}});
}

Status SessionManager::resize(const std::string& id, std::uint32_t cols, std::uint32_t rows) {
  return push(id, SessionMessage{SessionMessage::Resize{cols, rows}});
}

void SessionManager::close(const std::string& id) {
  SessionSender gone;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    gone = std::move(it->second);
    sessions_.erase(it);
    // A queue without a consumer takes nothing; the entry goes all the same.
    gone.push(SessionMessage{SessionMessage::Close{}});
  }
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
