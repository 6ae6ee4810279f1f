#pragma once
// What the SSH library sees as its agent during an agent login: one end of a socket pair, served by our own
// thread. It lists exactly one identity (the one being tried) and passes signature requests on to the real
// agent, remembering the real agent's failure so the login can report it. The library talks to its agent with
// blocking reads, hence a thread of its own rather than the connection's strand.
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/async_support.hpp"

namespace korvalin::ssh::agent {

class Bridge {
 public:
  // `agent_fd` stays owned by the caller and outlives the bridge. Waits for the agent end at `deadline`.
  Bridge(int agent_fd, Clock::time_point deadline);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  bool ok() const { return library_fd_ >= 0; }
  // The library's end; the library closes it when its session is freed.
  int take_library_fd();
  void offer(std::string identity_blob);
  // The real agent's failure during the latest signature request, if any (taken once).
  std::optional<std::string> take_error();

 private:
  void serve();
  std::string answer(const std::string& request);

  int agent_fd_;
  Clock::time_point deadline_;
  int library_fd_ = -1;
  int own_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::string offered_;
  std::optional<std::string> error_;
};

}  // namespace korvalin::ssh::agent
