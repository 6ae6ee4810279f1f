// PuTTY private-key files, versions 2 and 3: the header lines, the Base64 blobs, AES-256-CBC decryption with a
// key from SHA-1 (version 2) or Argon2 (version 3), and the MAC check that tells a wrong passphrase.
#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "ssh/key_material.hpp"
#include "ssh/wire.hpp"
#include "util/base64.hpp"

namespace korvalin::ssh {
namespace {

struct PpkFile {
  int version = 0;
  std::string algorithm;
  std::map<std::string, std::string> headers;
  std::string public_blob;
  Scrubbed private_blob;
};

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::string> read_blob(const std::vector<std::string_view>& lines, std::size_t& i, std::string_view count) {
  unsigned n = 0;
  if (std::from_chars(count.data(), count.data() + count.size(), n).ec != std::errc() || n > lines.size() - i)
    return err("damaged key file: bad line count");
  std::string b64;
  for (unsigned k = 0; k < n; ++k) b64.append(lines[i++]);
  auto bytes = base64_decode(b64);
  OPENSSL_cleanse(b64.data(), b64.size());
  if (!bytes) return err("damaged key file: " + bytes.error());
  std::string out(bytes->begin(), bytes->end());
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return out;
}

Result<PpkFile> parse(std::string_view text) {
  const auto lines = split_lines(text);
  PpkFile f;
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    const auto line = lines[i];
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      if (line.empty()) continue;
      return err("damaged key file: unexpected line");
    }
    const std::string key(line.substr(0, colon));
    auto rest = line.substr(colon + 1);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::string value(rest);
    if (i == 0) {
      if (key == "PuTTY-User-Key-File-2") f.version = 2;
      else if (key == "PuTTY-User-Key-File-3") f.version = 3;
      else return err("unsupported PuTTY key file version");
      f.algorithm = value;
      continue;
    }
    if (key == "Public-Lines" || key == "Private-Lines") {
      ++i;
      auto blob = read_blob(lines, i, value);
      if (!blob) return std::move(blob).take_error();
      --i;
      if (key == "Public-Lines") f.public_blob = std::move(*blob);
      else f.private_blob = Scrubbed(std::move(*blob));
    }
    f.headers[key] = value;
  }
  for (const char* required : {"Encryption", "Comment", "Public-Lines", "Private-Lines", "Private-MAC"})
    if (!f.headers.count(required)) return err(std::string("damaged key file: no ") + required);
  return f;
}

Result<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return err("damaged key file: bad hex");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    if (std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16).ec != std::errc())
      return err("damaged key file: bad hex");
    out.push_back(static_cast<char>(v));
  }
  return out;
}

std::uint32_t header_number(const PpkFile& f, const std::string& key) {
  auto it = f.headers.find(key);
  unsigned v = 0;
  if (it != f.headers.end()) std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
  return v;
}

struct Keys {
  Scrubbed cipher_key;  // 32 bytes
  Scrubbed iv;          // 16 bytes
  Scrubbed mac_key;
};

Scrubbed sha1_of(std::uint32_t counter, std::string_view prefix, const std::string& pass) {
  wire::Writer w;
  if (prefix.empty()) w.u32(counter);
  else w.raw(prefix);
  w.raw(pass);
  Scrubbed input(w.take());
  Scrubbed digest(std::string(SHA_DIGEST_LENGTH, '\0'));
  SHA1(reinterpret_cast<const unsigned char*>(input.get().data()), input.get().size(),
       reinterpret_cast<unsigned char*>(digest.get().data()));
  return digest;
}

Result<Keys> derive_keys(const PpkFile& f, const std::string& pass, bool encrypted) {
  Keys k;
  if (f.version == 2) {
    if (encrypted) {
      k.cipher_key = Scrubbed(sha1_of(0, {}, pass).get() + sha1_of(1, {}, pass).get());
      k.cipher_key.get().resize(32);
      k.iv = Scrubbed(std::string(16, '\0'));
    }
    k.mac_key = sha1_of(0, "putty-private-key-file-mac-key", pass);
    return k;
  }
  if (!encrypted) return k;  // version 3 without encryption: an empty MAC key
  const auto& kdf = f.headers.count("Key-Derivation") ? f.headers.at("Key-Derivation") : std::string();
  argon2_type type;
  if (kdf == "Argon2id") type = Argon2_id;
  else if (kdf == "Argon2i") type = Argon2_i;
  else if (kdf == "Argon2d") type = Argon2_d;
  else return err("unsupported key derivation: " + kdf);
  auto salt = from_hex(f.headers.count("Argon2-Salt") ? f.headers.at("Argon2-Salt") : std::string());
  if (!salt) return std::move(salt).take_error();
  const std::uint32_t passes = header_number(f, "Argon2-Passes");
  const std::uint32_t memory = header_number(f, "Argon2-Memory");
  const std::uint32_t lanes = header_number(f, "Argon2-Parallelism");
  // The file sets its own cost: refuse one far beyond any key tool's before any work is done.
  if (memory > kMaxArgon2MemoryKiB) return err(cost_too_high("Argon2-Memory", std::to_string(memory)));
  if (lanes > kMaxArgon2Parallelism) return err(cost_too_high("Argon2-Parallelism", std::to_string(lanes)));
  if (std::uint64_t{passes} * memory > kMaxArgon2Work)
    return err(cost_too_high("Argon2-Passes", std::to_string(passes)));
  Scrubbed out(std::string(80, '\0'));
  const int rc = argon2_hash(passes, memory, lanes, pass.data(), pass.size(), salt->data(), salt->size(),
                             out.get().data(), out.get().size(), nullptr, 0, type, ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return err(std::string("key derivation failed: ") + argon2_error_message(rc));
  k.cipher_key = Scrubbed(out.get().substr(0, 32));
  k.iv = Scrubbed(out.get().substr(32, 16));
  k.mac_key = Scrubbed(out.get().substr(48, 32));
  return k;
}

Result<Scrubbed> decrypt(const std::string& blob, const Keys& k) {
  if (blob.size() % 16 != 0) return err("damaged key file: private blob is not whole blocks");
  Scrubbed plain(std::string(blob.size(), '\0'));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  const bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                         reinterpret_cast<const unsigned char*>(k.cipher_key.get().data()),
                         reinterpret_cast<const unsigned char*>(k.iv.get().data())) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.get().data()), &n,
                        reinterpret_cast<const unsigned char*>(blob.data()), static_cast<int>(blob.size())) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return err("decryption failed");
  return plain;
}

bool mac_matches(const PpkFile& f, const Keys& k, const std::string& private_plain) {
  wire::Writer data;
  data.string(f.algorithm);
  data.string(f.headers.at("Encryption"));
  data.string(f.headers.at("Comment"));
  data.string(f.public_blob);
  data.string(private_plain);
  Scrubbed bytes(data.take());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned mac_len = 0;
  HMAC(f.version == 2 ? EVP_sha1() : EVP_sha256(), k.mac_key.get().data(), static_cast<int>(k.mac_key.get().size()),
       reinterpret_cast<const unsigned char*>(bytes.get().data()), bytes.get().size(), mac, &mac_len);
  auto expected = from_hex(f.headers.at("Private-MAC"));
  return expected && expected->size() == mac_len && CRYPTO_memcmp(expected->data(), mac, mac_len) == 0;
}

// Reads an mpint's magnitude (positive values only).
std::optional<std::string_view> mpint(wire::Reader& r) {
  auto v = r.string();
  if (v && !v->empty() && (static_cast<unsigned char>(v->front()) & 0x80) != 0) return std::nullopt;
  return v;
}

Result<KeyMaterial> material(const PpkFile& f, const std::string& priv) {
  KeyMaterial m;
  m.type = f.algorithm;
  m.public_blob = f.public_blob;
  wire::Reader pub(f.public_blob);
  wire::Reader sec(priv);
  const auto type = pub.string();
  if (!type || *type != f.algorithm) return err("damaged key file: the public key is not a " + f.algorithm + " key");
  wire::Writer out;
  if (f.algorithm == "ssh-rsa") {
    auto e = mpint(pub), n = mpint(pub);
    auto d = mpint(sec), p = mpint(sec), q = mpint(sec), iqmp = mpint(sec);
    if (!e || !n || !d || !p || !q || !iqmp) return err("damaged key file: unreadable RSA key");
    for (auto part : {*n, *e, *d, *iqmp, *p, *q}) out.mpint(part);
  } else if (f.algorithm == "ssh-ed25519") {
    auto point = pub.string();
    auto le = sec.string();  // the 32-byte seed, its trailing zero bytes possibly left out
    if (!point || point->size() != 32 || !le || le->size() > 32) return err("damaged key file: unreadable Ed25519 key");
    Scrubbed secret{std::string(*le)};
    secret.get().resize(32, '\0');
    secret.get().append(*point);
    out.string(*point);
    out.string(secret.get());
  } else if (f.algorithm.rfind("ecdsa-sha2-", 0) == 0) {
    auto curve = pub.string(), point = pub.string();
    auto d = mpint(sec);
    if (!curve || !point || !d) return err("damaged key file: unreadable ECDSA key");
    out.string(*curve);
    out.string(*point);
    out.mpint(*d);
  } else {
    return err("unsupported key type: " + f.algorithm);
  }
  m.private_fields = Scrubbed(out.take());
  return m;
}

}  // namespace

Result<KeyMaterial> key_material_from_ppk(const std::string& text, const std::string* passphrase) {
  auto parsed = parse(text);
  if (!parsed) return std::move(parsed).take_error();
  const PpkFile& f = *parsed;
  const std::string& encryption = f.headers.at("Encryption");
  const bool encrypted = encryption != "none";
  if (encrypted && encryption != "aes256-cbc") return err("unsupported encryption: " + encryption);
  if (encrypted && passphrase == nullptr) return err(kNeedPassphrase);
  const Scrubbed pass(encrypted ? *passphrase : std::string());

  auto keys = derive_keys(f, pass.get(), encrypted);
  if (!keys) return std::move(keys).take_error();
  Scrubbed plain;
  if (encrypted) {
    auto d = decrypt(f.private_blob.get(), *keys);
    if (!d) return std::move(d).take_error();
    plain = std::move(*d);
  } else {
    plain = Scrubbed(std::string(f.private_blob.get()));
  }
  if (!mac_matches(f, *keys, plain.get())) return err(encrypted ? kWrongPassphrase : "damaged key file: MAC mismatch");
  return material(f, plain.get());
}

}  // namespace korvalin::ssh
