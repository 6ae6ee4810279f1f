#pragma once
// A private key taken apart by our own readers (PEM through OpenSSL, PuTTY files), put back together as an
// unencrypted OpenSSH private key in memory so the SSH library can use it.
#include <string>

#include "ssh/scrubbed.hpp"
#include "util/result.hpp"

namespace korvalin::ssh {

struct KeyMaterial {
  std::string type;         // "ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256", …
  std::string public_blob;  // the public key in wire form
  // The private fields of the OpenSSH private section that follow the type name, in wire form.
  Scrubbed private_fields;
};

// The armoured "OPENSSH PRIVATE KEY" text of the material, unencrypted.
Scrubbed openssh_private_key_text(const KeyMaterial& key);

// Readers of the other formats; errors are the texts shown after "failed to load key: ".
Result<KeyMaterial> key_material_from_pem(const std::string& text, const std::string* passphrase);
Result<KeyMaterial> key_material_from_ppk(const std::string& text, const std::string* passphrase);

inline constexpr const char* kNeedPassphrase = "the key is encrypted and no passphrase was given";
inline constexpr const char* kWrongPassphrase = "wrong passphrase or damaged key";

}  // namespace korvalin::ssh
