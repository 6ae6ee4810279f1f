/*
 * Decides whether a server's host key is accepted: the key blob is reduced to a fingerprint and a
 * type, which are checked against the known hosts, and a first-seen key's fingerprint is left in a
 * mutex-guarded slot for pickup.
 */
#include "ssh/host_key.hpp"

#include <openssl/sha.h>

#include "config/known_hosts.hpp"
#include "ssh/wire.hpp"
#include "util/base64.hpp"

namespace korvalin::ssh {

std::string host_key_fingerprint(std::string_view key_blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key_blob.data()), key_blob.size(), digest);
  // The 32-byte digest encodes to 44 characters with one trailing '='; dropping it leaves 43, the
  // form OpenSSH prints.
  std::string b64 = base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

std::string host_key_type(std::string_view key_blob) { return wire::blob_key_type(key_blob); }

void FirstKeySlot::put(std::string fingerprint) {
  std::lock_guard lock(mu_);
  value_ = std::move(fingerprint);
}

std::optional<std::string> FirstKeySlot::take() {
  std::lock_guard lock(mu_);
  auto v = std::move(value_);
  // A moved-from optional still holds a value, so without this reset a second take() would return
  // a leftover string instead of nothing.
  value_.reset();
  return v;
}

bool verify_host_key(const ClientHandler& handler, std::string_view key_blob) {
  const std::string fingerprint = host_key_fingerprint(key_blob);
  const std::string type = host_key_type(key_blob);
  switch (config::check_known_host(handler.host, handler.port, type, fingerprint)) {
    case config::HostKeyStatus::Match: return true;
    // Nothing is saved on this path.
    case config::HostKeyStatus::Changed: handler.key_changed->store(true); return false;
    case config::HostKeyStatus::Unknown:
      // Accepted even when it could not be saved: the key is then reported as new again next time.
      config::save_known_host(handler.host, handler.port, type, fingerprint);
      handler.first_key->put(fingerprint);
      return true;
  }
  // Reached only by a status outside the three cases, which refuses the key.
  return false;
}

}  // namespace korvalin::ssh
