// PEM private keys (PKCS#1 RSA, SEC1 EC, PKCS#8 plain or encrypted) read with OpenSSL and taken apart into the
// OpenSSH private fields. OpenSSL also reads Ed25519 in PKCS#8, which the SSH library cannot use directly.
#include <memory>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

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

// The PBKDF2 (or older PBE) iteration count an encrypted PKCS#8 key sets for itself, refused beyond the bound before
// OpenSSL spends it. A text OpenSSL cannot take apart here is left for the key reader to refuse.
Status check_pkcs8_cost(const std::string& text) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return ok_status();
  std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr),
                                                          &X509_SIG_free);
  ERR_clear_error();
  if (!sig) return ok_status();
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(sig.get(), &alg, nullptr);
  const ASN1_OBJECT* oid = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&oid, &ptype, &pval, alg);
  if (ptype != V_ASN1_SEQUENCE) return ok_status();
  const auto* param = static_cast<const ASN1_STRING*>(pval);
  const unsigned char* p = ASN1_STRING_get0_data(param);
  const long len = ASN1_STRING_length(param);
  const ASN1_INTEGER* iter = nullptr;
  std::unique_ptr<PBE2PARAM, decltype(&PBE2PARAM_free)> pbe2(nullptr, &PBE2PARAM_free);
  std::unique_ptr<PBKDF2PARAM, decltype(&PBKDF2PARAM_free)> kdf(nullptr, &PBKDF2PARAM_free);
  std::unique_ptr<PBEPARAM, decltype(&PBEPARAM_free)> pbe(nullptr, &PBEPARAM_free);
  if (OBJ_obj2nid(oid) == NID_pbes2) {
    pbe2.reset(d2i_PBE2PARAM(nullptr, &p, len));
    // scrypt's cost is bounded by OpenSSL itself (its memory limit)
    if (!pbe2 || OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2) return ok_status();
    const ASN1_TYPE* kp = pbe2->keyfunc->parameter;
    if (kp == nullptr || kp->type != V_ASN1_SEQUENCE) return ok_status();
    const unsigned char* kd = ASN1_STRING_get0_data(kp->value.sequence);
    kdf.reset(d2i_PBKDF2PARAM(nullptr, &kd, ASN1_STRING_length(kp->value.sequence)));
    if (kdf) iter = kdf->iter;
  } else {
    pbe.reset(d2i_PBEPARAM(nullptr, &p, len));
    if (pbe) iter = pbe->iter;
  }
  ERR_clear_error();
  if (iter == nullptr) return ok_status();
  std::uint64_t n = 0;
  const bool readable = ASN1_INTEGER_get_uint64(&n, iter) == 1;
  ERR_clear_error();
  if (readable && n <= kMaxPbkdf2Iterations) return ok_status();
  std::string shown = std::to_string(n);
  if (!readable) {  // negative, or beyond 64 bits
    UniqueBn bn(ASN1_INTEGER_to_BN(iter, nullptr));
    char* dec = bn ? BN_bn2dec(bn.get()) : nullptr;
    shown = dec ? dec : "?";
    OPENSSL_free(dec);
  }
  return err(cost_too_high("PBKDF2 iterations", shown));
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
  const char* names[] = {OSSL_PKEY_PARAM_RSA_N,       OSSL_PKEY_PARAM_RSA_E,
                         OSSL_PKEY_PARAM_RSA_D,       OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                         OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2};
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
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos)
    if (auto cost = check_pkcs8_cost(text); !cost) return std::move(cost).take_error();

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
