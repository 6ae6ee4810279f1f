#pragma once
// The SSH agent protocol as OpenSSH speaks it: length-framed messages, the identities listing and signature
// requests (with the RSA SHA-2 flags).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace korvalin::ssh::agent {

inline constexpr std::uint8_t kFailure = 5;
inline constexpr std::uint8_t kRequestIdentities = 11;
inline constexpr std::uint8_t kIdentitiesAnswer = 12;
inline constexpr std::uint8_t kSignRequest = 13;
inline constexpr std::uint8_t kSignResponse = 14;

inline constexpr std::uint32_t kMaxMessage = 256 * 1024;  // far above any real listing or signature

struct Identity {
  std::string blob;  // the public key (or certificate) in wire form
  std::string comment;
};

// A message with its four-byte length in front.
std::string frame(const std::string& payload);

// The identities of an answer; an answer of another kind (the failure reply) lists none.
Result<std::vector<Identity>> parse_identities(const std::string& payload);

// Whether a listed blob is an OpenSSH certificate rather than a plain key.
bool is_certificate(const std::string& blob);

}  // namespace korvalin::ssh::agent
