#include "ssh/key_material.hpp"

#include <openssl/rand.h>

#include "ssh/wire.hpp"
#include "util/base64.hpp"

namespace korvalin::ssh {

Scrubbed openssh_private_key_text(const KeyMaterial& key) {
  std::uint32_t check = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);

  wire::Writer priv;
  priv.u32(check);
  priv.u32(check);
  priv.string(key.type);
  priv.raw(key.private_fields.get());
  priv.string("");  // comment
  for (std::uint8_t pad = 1; priv.bytes().size() % 8 != 0; ++pad) priv.u8(pad);
  Scrubbed priv_bytes(priv.take());

  wire::Writer file;
  file.raw(std::string_view("openssh-key-v1\0", 15));
  file.string("none");  // cipher
  file.string("none");  // kdf
  file.string("");      // kdf options
  file.u32(1);
  file.string(key.public_blob);
  file.string(priv_bytes.get());
  Scrubbed body(file.take());

  Scrubbed b64(base64_encode(body.get()));
  Scrubbed text;
  // Reserved up front so growing never leaves a copy of the key in released memory.
  text.get().reserve(b64.get().size() + b64.get().size() / 70 + 80);
  text.get() = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < b64.get().size(); i += 70) {
    text.get().append(b64.get(), i, 70);
    text.get() += '\n';
  }
  text.get() += "-----END OPENSSH PRIVATE KEY-----\n";
  return text;
}

std::string cost_too_high(std::string_view parameter, std::string_view value) {
  return "key derivation cost too high: " + std::string(parameter) + " " + std::string(value);
}

}  // namespace korvalin::ssh
