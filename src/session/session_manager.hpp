#pragma once
// The registry of live terminal sessions, shared by local shells and SSH sessions: session id to the sending end
// of the session's queue. The session's own task holds the receiving end and applies what arrives; the registry
// never touches a transport.
//
// Each operation takes the lock for one map operation and at most one push onto an unbounded queue, which never
// waits, so a plain mutex is held only for moments and every operation can be called from a task or a thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "session/output_flow.hpp"
#include "session/session_queue.hpp"
#include "util/result.hpp"

namespace korvalin::session {

class SessionManager {
 public:
  SessionManager() = default;
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Stores the pair and the session's output flow (if it has one, for acknowledgements); an entry already under
  // `id` is replaced and its sender dropped (its queue then ends).
  void insert(const std::string& id, SessionSender sender, std::shared_ptr<OutputFlow> flow = nullptr);
  // Removes the entry and drops its sender, pushing nothing; an unknown id is no error.
  void remove(const std::string& id);
  // Queue Data / Resize. Errors: "no such session", "session closed".
  Status send(const std::string& id, std::vector<std::uint8_t> bytes);
  Status resize(const std::string& id, std::uint32_t cols, std::uint32_t rows);
  // Removes the entry; when there was one and its queue still has a consumer, queues Close. Never fails.
  void close(const std::string& id);

  // The page took `bytes` of the session's output. An unknown id is no error.
  void acknowledge(const std::string& id, std::uint64_t bytes);
  // A page load: every session's outstanding output is forgotten and paused sessions read again.
  void release_output();

  bool contains(const std::string& id) const;
  std::size_t size() const;

 private:
  Status push(const std::string& id, SessionMessage msg);

  mutable std::mutex mu_;
  struct Entry {
    SessionSender sender;
    std::shared_ptr<OutputFlow> flow;
  };
  std::unordered_map<std::string, Entry> sessions_;
};

}  // namespace korvalin::session
