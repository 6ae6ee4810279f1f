// PEM private keys (PKCS#1 RSA, SEC1 EC, PKCS#8 plain or encrypted) read with OpenSSL and taken apart into the
// OpenSSH private fields. OpenSSL also reads Ed25519 in PKCS#8, which the SSH library cannot use directly.
#include <memory>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "ssh/key_material.hpp"
#include "ssh/wire.hpp"

namespace korvalin::ssh {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using UniqueBn = std::unique_ptr<BIGNUM, BnFree>;

int passphrase_callback(char* buf, int size, int, void* user) {
  const auto* pass = static_cast<const std::string*>(user);
  if (pass == nullptr || pass->size() > static_cast<std::size_t>(size)) return -1;
  pass->copy(buf, pass->size());
  return static_cast<int>(pass->size());
}

std::string openssl_reason() {
  const unsigned long e = ERR_peek_last_error();
  const char* reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  return reason ? reason : "unreadable key";
}

Result<Scrubbed> bn_param(const EVP_PKEY* pkey, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &raw) != 1) return err("the key lacks its " + std::string(name));
  UniqueBn bn(raw);
  Scrubbed bytes(std::string(static_cast<std::size_t>(BN_num_bytes(bn.get())), '\0'));
  BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(bytes.get().data()));
  return bytes;
}

Result<KeyMaterial> rsa_material(EVP_PKEY* pkey) {
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,       OSSL_PKEY_PARAM_RSA_E,       OSSL_PKEY_PARAM_RSA_D,
                         OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2};
  std::vector<Scrubbed> v;
  for (const char* name : names) {
    auto p = bn_param(pkey, name);
    if (!p) return std::move(p).take_error();
    v.push_back(std::move(*p));
  }
  KeyMaterial m;
  m.type = "ssh-rsa";
  wire::Writer pub;
  pub.string("ssh-rsa");
  pub.mpint(v[1].get());  // e
  pub.mpint(v[0].get());  // n
  m.public_blob = pub.take();
  wire::Writer priv;  // n, e, d, iqmp, p, q
  for (const auto& part : v) priv.mpint(part.get());
  m.private_fields = Scrubbed(priv.take());
  return m;
}

Result<KeyMaterial> ec_material(EVP_PKEY* pkey) {
  char group[64] = {};
  if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) != 1)
    return err("the key names no curve");
  const std::string g = group;
  std::string curve;
  if (g == "prime256v1" || g == "P-256") curve = "nistp256";
  else if (g == "secp384r1" || g == "P-384") curve = "nistp384";
  else if (g == "secp521r1" || g == "P-521") curve = "nistp521";
  else return err("unsupported curve: " + g);

  EVP_PKEY_set_utf8_string_param(pkey, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                 OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
  std::size_t point_len = 0;
  if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &point_len) != 1)
    return err("the key lacks its public point");
  std::string point(point_len, '\0');
  EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, reinterpret_cast<unsigned char*>(point.data()),
                                  point.size(), &point_len);
  point.resize(point_len);
  auto d = bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY);
  if (!d) return std::move(d).take_error();

  KeyMaterial m;
  m.type = "ecdsa-sha2-" + curve;
  wire::Writer pub;
  pub.string(m.type);
  pub.string(curve);
  pub.string(point);
  m.public_blob = pub.take();
  wire::Writer priv;
  priv.string(curve);
  priv.string(point);
  priv.mpint(d->get());
  m.private_fields = Scrubbed(priv.take());
  return m;
}

Result<KeyMaterial> ed25519_material(EVP_PKEY* pkey) {
  unsigned char pub[32], seed[32];
  std::size_t pub_len = sizeof pub, seed_len = sizeof seed;
  if (EVP_PKEY_get_raw_public_key(pkey, pub, &pub_len) != 1 || pub_len != 32 ||
      EVP_PKEY_get_raw_private_key(pkey, seed, &seed_len) != 1 || seed_len != 32)
    return err("unreadable Ed25519 key");
  const std::string_view pub_view(reinterpret_cast<const char*>(pub), 32);
  Scrubbed secret(std::string(reinterpret_cast<const char*>(seed), 32));
  OPENSSL_cleanse(seed, sizeof seed);
  secret.get().append(pub_view);  // OpenSSH keeps seed and public key together

  KeyMaterial m;
  m.type = "ssh-ed25519";
  wire::Writer blob;
  blob.string(m.type);
  blob.string(pub_view);
  m.public_blob = blob.take();
  wire::Writer priv;
  priv.string(pub_view);
  priv.string(secret.get());
  m.private_fields = Scrubbed(priv.take());
  return m;
}

}  // namespace

Result<KeyMaterial> key_material_from_pem(const std::string& text, const std::string* passphrase) {
  const bool encrypted = text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
                         text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
  if (encrypted && passphrase == nullptr) return err(kNeedPassphrase);

  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return err("out of memory");
  ERR_clear_error();
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, passphrase_callback, const_cast<std::string*>(passphrase)));
  if (!pkey) {
    const std::string reason = openssl_reason();
    if (encrypted) return err(kWrongPassphrase);
    return err("cannot read the key: " + reason);
  }
  switch (EVP_PKEY_get_base_id(pkey.get())) {
    case EVP_PKEY_RSA: return rsa_material(pkey.get());
    case EVP_PKEY_EC: return ec_material(pkey.get());
    case EVP_PKEY_ED25519: return ed25519_material(pkey.get());
    default: {
      const char* name = EVP_PKEY_get0_type_name(pkey.get());
      return err(std::string("unsupported key type: ") + (name ? name : "unknown"));
    }
  }
}

}  // namespace korvalin::ssh
