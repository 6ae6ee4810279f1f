#pragma once
// The one task of a running SSH terminal session: channel output to the page as "ssh-data", the session's queue
// (keystrokes, resizes, the request to end) to the channel, and at the end one "ssh-closed" with its reason.
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/app_handle.hpp"
#include "session/session_link.hpp"
#include "ssh/connection.hpp"
#include "ssh/port_forward.hpp"

namespace korvalin::ssh {

struct PumpState {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<session::SessionLink> link;
  std::string session_id;
  std::vector<ForwardListener> listeners;
  ConnectionPtr connection;
  std::vector<ConnectionPtr> jump_handles;
  ChannelPtr channel;
  // Output not yet acknowledged by the page; above its high mark the channel is not read, its window fills and
  // the server holds the program back.
  std::shared_ptr<session::OutputFlow> flow;
};

// Reasons: Eof when the server ends the output, Closed when it closes the channel or the connection goes,
// Disconnected for a queued Close or the end of the queue, whichever comes first; the pump leaves the registry
// when it ends. Output keeps being read while a keystroke write
// waits for the channel's window, so a large paste into a program that echoes cannot jam both directions.
asio::awaitable<void> ssh_pump_task(PumpState state, session::SessionReceiver queue);

}  // namespace korvalin::ssh
