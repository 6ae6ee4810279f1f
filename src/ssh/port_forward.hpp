#pragma once
// Local port forwards of a terminal session: one listener on 127.0.0.1 per forward, each accepted connection
// carried to the forward's target through a direct-tcpip channel of the session's connection. Whether a listener
// started is written into the session's terminal as a grey status line.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/cancellation_signal.hpp>

#include "config/forward.hpp"
#include "core/app_handle.hpp"
#include "ssh/connection.hpp"

namespace korvalin::ssh {

// The handle of one running listener. Aborting stops its accept loop and closes its socket; connections already
// being forwarded carry on until they close by themselves.
class ForwardListener {
 public:
  struct Control;
  explicit ForwardListener(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  void abort() const;

 private:
  std::shared_ptr<Control> control_;
};

// Starts one listener per forward, in list order; returns at once and never fails.
std::vector<ForwardListener> start_forwards(std::shared_ptr<AppHandle> app, const std::string& session_id,
                                            const ConnectionPtr& connection,
                                            const std::vector<config::Forward>& forwards);

// The bytes of a status line: grey text, then CR LF.
std::string status_line(std::string_view text);

}  // namespace korvalin::ssh
