// Private keys in every format a login reads (OpenSSH; PEM as PKCS#1, SEC1 and PKCS#8, plain and encrypted; .ppk
// versions 2 and 3), tried with and without the passphrase "fuzz" that the encrypted seeds use. Any text is refused
// or read without harm; a key that reads has a public key; a key that reads without a passphrase reads the same
// with one. This build bounds the key-derivation cost a file may ask for far below the program's bounds.
#include <string>

#include "fuzz_support.hpp"
#include "ssh/private_key.hpp"

using namespace korvalin;

// libssh 0.10 loses a few bytes when it refuses some damaged OpenSSH keys. Without frame pointers in libssh the
// leak's stack ends inside it, so only the library's name can tell it apart; our own key handles are released by
// their owners, which no input can skip.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the sanitizer runtime's hook has this name
extern "C" const char* __lsan_default_suppressions() { return "leak:libssh.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::as_text(data, size));
  const auto with_passphrase = ssh::decode_private_key(text, std::string("fuzz"));
  const auto without = ssh::decode_private_key(text, std::nullopt);
  if (with_passphrase) fuzz::require(!ssh::public_key_blob(*with_passphrase).empty(), "a read key has no public key");
  if (without)
    fuzz::require(with_passphrase.ok() && ssh::public_key_blob(*with_passphrase) == ssh::public_key_blob(*without),
                  "a key that needs no passphrase reads differently with one");
  return 0;
}
