#pragma once
// Private keys for public-key login: the OpenSSH format (read by the SSH library), PKCS#1 RSA, SEC1 EC and PKCS#8
// in PEM armour, plain or encrypted, and PuTTY .ppk files of versions 2 and 3 (converted by our own code).
#include <optional>
#include <string>

#include "ssh/libssh_handles.hpp"
#include "util/result.hpp"

namespace korvalin::ssh {

// Decodes key text; the passphrase is used only when the key is encrypted. Errors are the texts that follow
// "failed to load key: ".
Result<SshKey> decode_private_key(const std::string& text, const std::optional<std::string>& passphrase);

// Reads the file at `path` exactly as given (no "~" expansion; relative to the current folder) as UTF-8 text and
// decodes it. Errors as for decode_private_key, with the system's text for a file that cannot be read.
Result<SshKey> load_private_key_file(const std::string& path, const std::optional<std::string>& passphrase);

// The public key in wire form.
std::string public_key_blob(const SshKey& key);

}  // namespace korvalin::ssh
