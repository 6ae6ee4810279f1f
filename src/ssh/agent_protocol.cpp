/*
 * Builds agent messages and takes them apart in memory, without any input or output of its own.
 */
#include "ssh/agent_protocol.hpp"

#include "ssh/wire.hpp"

namespace korvalin::ssh::agent {

std::string frame(const std::string& payload) {
  wire::Writer w;
  w.string(payload);
  return w.take();
}

Result<std::vector<Identity>> parse_identities(const std::string& payload) {
  wire::Reader r(payload);
  auto type = r.u8();
  if (!type || *type != kIdentitiesAnswer) return std::vector<Identity>{};
  auto count = r.u32();
  if (!count) return err("malformed identities answer");
  std::vector<Identity> out;
  // Nothing is reserved from the announced count: if it is 5 and two entries follow, the third
  // read fails and the whole answer is refused.
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto blob = r.string();
    auto comment = r.string();
    if (!blob || !comment) return err("malformed identities answer");
    out.push_back({std::string(*blob), std::string(*comment)});
  }
  return out;
}

bool is_certificate(const std::string& blob) {
  const std::string type = wire::blob_key_type(blob);
  constexpr std::string_view suffix = "-cert-v01@openssh.com";
  // The type must be longer than the suffix, which also keeps the subtraction from wrapping.
  return type.size() > suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace korvalin::ssh::agent
