#pragma once
// Trust on first use for server host keys, checked against the program's own known_hosts file during the
// handshake of every connection.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvalin::ssh {

// The fingerprint of a host key: "SHA256:" and the unpadded Base64 of the SHA-256 digest of its wire form.
std::string host_key_fingerprint(std::string_view key_blob);

// The key type a host key is stored under: the name its wire form begins with ("ssh-rsa" for every RSA key,
// whichever signature algorithm the handshake used).
std::string host_key_type(std::string_view key_blob);

// A fingerprint learned during one connect, taken out once the login succeeded.
class FirstKeySlot {
 public:
  void put(std::string fingerprint);
  std::optional<std::string> take();

 private:
  std::mutex mu_;
  std::optional<std::string> value_;
};

// The host-key check of one connection: the host and port exactly as the parameters give them.
struct ClientHandler {
  ClientHandler(std::string host, std::uint16_t port)
      : host(std::move(host)),
        port(port),
        key_changed(std::make_shared<std::atomic<bool>>(false)),
        first_key(std::make_shared<FirstKeySlot>()) {}

  std::string host;
  std::uint16_t port;
  std::shared_ptr<std::atomic<bool>> key_changed;
  std::shared_ptr<FirstKeySlot> first_key;
};

// Accepts a known or a new key (learning the new one), refuses a changed one and marks the handler.
bool verify_host_key(const ClientHandler& handler, std::string_view key_blob);

}  // namespace korvalin::ssh
