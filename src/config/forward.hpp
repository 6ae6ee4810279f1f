#pragma once
#include <cstdint>
#include <string>

namespace korvalin::config {

// One local port forward of a saved entry or a connection.
struct Forward {
  std::uint16_t localPort = 0;
  std::string remoteHost;
  std::uint16_t remotePort = 0;

  bool operator==(const Forward&) const = default;
};

}  // namespace korvalin::config
