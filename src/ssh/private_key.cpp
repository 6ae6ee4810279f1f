#include "ssh/private_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ssh/key_material.hpp"
#include "ssh/wire.hpp"
#include "util/base64.hpp"
#include "util/sys_error.hpp"
#include "util/utf8.hpp"

namespace korvalin::ssh {
namespace {

constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";

// The cipher named inside an OpenSSH private key ("none" when it is not encrypted). The bcrypt rounds of an
// encrypted one are refused beyond the bound here, before the SSH library spends them.
Result<std::string> openssh_cipher(const std::string& text) {
  const auto begin = text.find(kOpenSshBegin);
  const auto end = text.find(kOpenSshEnd);
  if (end == std::string::npos || end < begin) return err("damaged key file: no end line");
  std::string b64;
  for (auto i = begin + kOpenSshBegin.size(); i < end; ++i)
    if (text[i] != '\n' && text[i] != '\r' && text[i] != ' ' && text[i] != '\t') b64 += text[i];
  auto bytes = base64_decode(b64);
  if (!bytes) return err("damaged key file: " + bytes.error());
  const std::string_view body(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  constexpr std::string_view magic("openssh-key-v1\0", 15);
  if (body.substr(0, magic.size()) != magic) return err("damaged key file: not an OpenSSH key");
  wire::Reader r(body.substr(magic.size()));
  auto cipher = r.string();
  if (!cipher) return err("damaged key file: truncated");
  const auto kdf = r.string();
  const auto options = r.string();
  if (*cipher != "none" && kdf && options && *kdf == "bcrypt") {
    wire::Reader o(*options);
    const auto salt = o.string();
    const auto rounds = o.u32();
    if (salt && rounds && *rounds > kMaxBcryptRounds)
      return err(cost_too_high("bcrypt rounds", std::to_string(*rounds)));
  }
  return std::string(*cipher);
}

Result<SshKey> import_openssh(const std::string& text, const char* passphrase) {
  ssh_key raw = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), passphrase, nullptr, nullptr, &raw) != SSH_OK || raw == nullptr)
    return err("");
  return SshKey(raw);
}

Result<SshKey> from_openssh(const std::string& text, const std::optional<std::string>& passphrase) {
  auto cipher = openssh_cipher(text);
  if (!cipher) return std::move(cipher).take_error();
  const bool encrypted = *cipher != "none";
  if (encrypted && !passphrase) return err(kNeedPassphrase);
  auto key = import_openssh(text, encrypted ? passphrase->c_str() : nullptr);
  if (!key) return err(encrypted ? kWrongPassphrase : "the SSH library cannot read this key");
  return key;
}

Result<SshKey> from_material(Result<KeyMaterial> material) {
  if (!material) return std::move(material).take_error();
  const Scrubbed text = openssh_private_key_text(*material);
  auto key = import_openssh(text.get(), nullptr);
  if (!key) return err("unsupported key: " + material->type);
  return key;
}

}  // namespace

Result<SshKey> decode_private_key(const std::string& text, const std::optional<std::string>& passphrase) {
  const std::string* pass = passphrase ? &*passphrase : nullptr;
  if (text.find(kOpenSshBegin) != std::string::npos) return from_openssh(text, passphrase);
  if (text.rfind("PuTTY-User-Key-File-", 0) == 0) return from_material(key_material_from_ppk(text, pass));
  if (text.find("-----BEGIN ") != std::string::npos && text.find("PRIVATE KEY-----") != std::string::npos)
    return from_material(key_material_from_pem(text, pass));
  return err("unknown key format");
}

Result<SshKey> load_private_key_file(const std::string& path, const std::optional<std::string>& passphrase) {
  if (const int e = c_string_errno(path)) return err(os_error_text(e));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(last_os_error());
  Scrubbed text;
  struct stat st {};
  // Reserved so that growing never leaves a copy of the key in released memory.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) text.get().reserve(static_cast<std::size_t>(st.st_size) + 1);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      OPENSSL_cleanse(buf, sizeof buf);
      return err(os_error_text(e));
    }
    if (n == 0) break;
    text.get().append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  OPENSSL_cleanse(buf, sizeof buf);
  if (!is_valid_utf8(text.get())) return err("the key file is not UTF-8 text");
  return decode_private_key(text.get(), passphrase);
}

std::string public_key_blob(const SshKey& key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK || b64 == nullptr) return {};
  auto bytes = base64_decode(b64);
  ssh_string_free_char(b64);
  if (!bytes) return {};
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace korvalin::ssh
