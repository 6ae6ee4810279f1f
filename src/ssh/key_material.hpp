#pragma once
// A private key taken apart by our own readers (PEM through OpenSSL, PuTTY files), put back together as an
// unencrypted OpenSSH private key in memory so the SSH library can use it.
#include <cstdint>
#include <string>
#include <string_view>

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

// Bounds on the key-derivation cost a key file sets for itself, far beyond what any key tool writes (PuTTY's default
// is 8 MiB, a pass count measured for a tenth of a second, one lane; OpenSSL's PBKDF2 default 2048 iterations,
// today's advice 600000; ssh-keygen's bcrypt default 16 rounds), so that a hostile or damaged file cannot hold a
// thread for hours or take gigabytes: each bounds the work to some tens of seconds at most.
#ifndef KORVALIN_LOW_KDF_CAPS
inline constexpr std::uint32_t kMaxArgon2MemoryKiB = 256 * 1024;  // 256 MiB
inline constexpr std::uint32_t kMaxArgon2Parallelism = 16;
inline constexpr std::uint64_t kMaxArgon2Work = 64ull * 1024 * 1024;  // passes × KiB: 64 GiB of memory filled
inline constexpr std::uint64_t kMaxPbkdf2Iterations = 10'000'000;
inline constexpr std::uint32_t kMaxBcryptRounds = 2000;
#else
// The fuzz build's bounds: an input that passes them costs a few milliseconds, so runs go to the parsers.
inline constexpr std::uint32_t kMaxArgon2MemoryKiB = 1024;  // 1 MiB
inline constexpr std::uint32_t kMaxArgon2Parallelism = 16;
inline constexpr std::uint64_t kMaxArgon2Work = 1024;  // one pass
inline constexpr std::uint64_t kMaxPbkdf2Iterations = 2048;
inline constexpr std::uint32_t kMaxBcryptRounds = 4;
#endif

// "key derivation cost too high: {parameter} {value}".
std::string cost_too_high(std::string_view parameter, std::string_view value);

inline constexpr const char* kNeedPassphrase = "the key is encrypted and no passphrase was given";
inline constexpr const char* kWrongPassphrase = "wrong passphrase or damaged key";

}  // namespace korvalin::ssh
