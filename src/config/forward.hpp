#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace korvalin::config {

// One local port forward of a saved entry or a connection.
struct Forward {
  std::uint16_t localPort = 0;
  std::string remoteHost;
  std::uint16_t remotePort = 0;

  bool operator==(const Forward&) const = default;
};

// Reads a whole `forwards` member: a JSON array whose elements are each a Forward object or a
// [localPort, remoteHost, remotePort] array. The error is the reader message alone; the caller wraps it in its
// refusal text.
Result<std::vector<Forward>> forward_from_json(const nlohmann::json& value);

}  // namespace korvalin::config
