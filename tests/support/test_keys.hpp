#pragma once
// Private-key files made by the real tools (ssh-keygen, openssl, puttygen), never by our own writers, for the
// key-format and login tests. Generated once per test program.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvalin::testing {

inline const std::string kKeyPassphrase = "right passphrase";

struct KeyFile {
  std::string label;  // "ppk3-ed25519-argon2id-encrypted", …
  std::filesystem::path path;
  std::optional<std::string> passphrase;  // set when the file is encrypted
  std::string public_line;                // "{type} {base64}", as in authorized_keys
};

class TestKeys {
 public:
  TestKeys();

  // OpenSSH format from ssh-keygen; type is "ed25519", "rsa", "ecdsa" (P-256) or "ecdsa384".
  KeyFile openssh(const std::string& type, bool encrypted);
  // ssh-keygen's PEM writer: mode "PEM" (PKCS#1 RSA / SEC1 EC, legacy AES-128-CBC when encrypted) or "PKCS8".
  KeyFile pem(const std::string& type, const std::string& mode, bool encrypted);
  // Ed25519 in PKCS#8 from openssl (ssh-keygen cannot write it), AES-256-CBC when encrypted.
  KeyFile ed25519_pkcs8(bool encrypted);
  // PuTTY format from puttygen; version 2 or 3, kdf "Argon2id", "Argon2i" or "Argon2d" for an encrypted version 3.
  KeyFile ppk(const std::string& type, int version, bool encrypted, const std::string& kdf = "Argon2id");

  // One file of every format the key reader supports, plain and encrypted.
  std::vector<KeyFile> every_format();

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  const KeyFile& source(const std::string& type);
  std::filesystem::path fresh_path(const std::string& label);
  std::filesystem::path key_path(const std::string& label);

  std::recursive_mutex mu_;  // the methods are called from several test threads at once
  int made_ = 0;
  TempDir dir_;
  std::vector<std::pair<std::string, KeyFile>> sources_;
};

// The one set of test keys of this test program.
TestKeys& test_keys();

}  // namespace korvalin::testing
