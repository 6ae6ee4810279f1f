#pragma once
// The registry of live terminal sessions, shared by local shells and SSH sessions.
namespace korvalin::session {

class SessionManager {
 public:
  SessionManager() = default;
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;
};

}  // namespace korvalin::session
