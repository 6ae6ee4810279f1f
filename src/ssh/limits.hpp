#pragma once
// The time limits of SSH connections. Tests shorten them; the program keeps the defaults.
#include <chrono>

namespace korvalin::ssh {

struct ConnectLimits {
  std::chrono::steady_clock::duration overall = std::chrono::seconds(60);         // connect, handshakes, logins
  std::chrono::steady_clock::duration direct_connect = std::chrono::seconds(15);  // TCP and first key exchange
  std::chrono::steady_clock::duration agent_busy_retry = std::chrono::milliseconds(50);
  std::chrono::steady_clock::duration keepalive_interval = std::chrono::seconds(30);
  int keepalive_max = 3;  // unanswered keep-alives before the connection is given up
  std::chrono::steady_clock::duration inactivity = std::chrono::hours(6);
};

// The limits new connections use.
ConnectLimits connect_limits();
void set_connect_limits(const ConnectLimits& limits);

}  // namespace korvalin::ssh
