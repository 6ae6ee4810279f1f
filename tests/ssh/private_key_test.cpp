#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <memory>

#include "ssh/key_material.hpp"
#include "ssh/private_key.hpp"
#include "ssh/wire.hpp"
#include "support/test_keys.hpp"
#include "util/base64.hpp"

namespace korvalin::ssh {
namespace {

using testing::KeyFile;
using testing::test_keys;

std::string public_line(const SshKey& key) {
  const auto blob = public_key_blob(key);
  return wire::blob_key_type(blob) + " " + base64_encode(blob);
}

TEST(PrivateKeyFiles, EveryFormatWithNoRightAndWrongPassphrase) {
  for (const KeyFile& k : test_keys().every_format()) {
    SCOPED_TRACE(k.label);
    auto right = load_private_key_file(k.path.string(), k.passphrase);
    ASSERT_TRUE(right) << right.error();
    EXPECT_EQ(public_line(*right), k.public_line);
    if (k.passphrase) {
      auto none = load_private_key_file(k.path.string(), std::nullopt);
      ASSERT_FALSE(none);
      EXPECT_EQ(none.error(), kNeedPassphrase);
      auto wrong = load_private_key_file(k.path.string(), std::string("wrong passphrase"));
      ASSERT_FALSE(wrong);
      EXPECT_EQ(wrong.error(), kWrongPassphrase);
    } else {
      // A passphrase given for a plain key is not needed and does no harm.
      auto extra = load_private_key_file(k.path.string(), std::string("unused"));
      ASSERT_TRUE(extra) << extra.error();
    }
  }
}

TEST(PrivateKeyFiles, UnreadableFilesGiveTheSystemText) {
  testing::TempDir dir;
  auto missing = load_private_key_file((dir / "nope").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = load_private_key_file(dir.path().string(), std::nullopt);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST(PrivateKeyFiles, RefusesWhatIsNoKey) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"hello", "unknown key format"},
      {std::string("\xff\xfe key", 6), "the key file is not UTF-8 text"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
       "damaged key file: not an OpenSSH key"},
      {"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", ""},
      {"PuTTY-User-Key-File-9: ssh-rsa\n", "unsupported PuTTY key file version"},
  };
  for (const auto& c : cases) {
    testing::write_file(dir / "k", c.text);
    auto r = load_private_key_file((dir / "k").string(), std::nullopt);
    ASSERT_FALSE(r) << c.text;
    if (c.error.empty()) EXPECT_EQ(r.error().rfind("cannot read the key: ", 0), 0u) << r.error();
    else EXPECT_EQ(r.error(), c.error);
  }
}

TEST(PrivateKeyFiles, DamagedPuttyFileFailsItsMac) {
  auto k = test_keys().ppk("ed25519", 3, false);
  std::string text = testing::read_file(k.path);
  const auto pos = text.find("Comment: ");
  text.insert(pos + 9, 1, 'x');  // the comment is covered by the MAC
  auto r = decode_private_key(text, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "damaged key file: MAC mismatch");
}

// Replaces the value of a "Name: value" header line of a PuTTY key file.
std::string with_header(std::string text, const std::string& name, const std::string& value) {
  const auto at = text.find(name + ": ");
  const auto end = text.find('\n', at);
  return text.replace(at + name.size() + 2, end - at - name.size() - 2, value);
}

// Sets the bcrypt rounds inside an encrypted OpenSSH key (the armour is written back as one base64 line).
std::string with_bcrypt_rounds(const std::string& text, std::uint32_t rounds) {
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----", end = "-----END OPENSSH PRIVATE KEY-----";
  std::string b64;
  for (auto i = text.find(begin) + begin.size(); i < text.find(end); ++i)
    if (text[i] != '\n') b64 += text[i];
  auto bytes = base64_decode(b64);
  std::string body(bytes->begin(), bytes->end());
  // magic, cipher, kdf name, then the kdf options: a string holding the salt (a string) and the rounds
  wire::Reader r(std::string_view(body).substr(15));
  (void)r.string();
  (void)r.string();
  const auto options_at = body.size() - r.rest().size();
  wire::Reader options(std::string_view(body).substr(options_at + 4));
  const auto rounds_at = options_at + 4 + 4 + options.string()->size();
  for (int i = 0; i < 4; ++i) body[rounds_at + i] = static_cast<char>(rounds >> (24 - 8 * i));
  return begin + "\n" + base64_encode({body.begin(), body.end()}) + "\n" + end + "\n";
}

// Sets the PBKDF2 iteration count of an encrypted PKCS#8 key, re-encoding the structure with OpenSSL.
std::string with_pbkdf2_iterations(const std::string& text, std::uint64_t iterations) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
  std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(PEM_read_bio_PKCS8(in.get(), nullptr, nullptr, nullptr),
                                                          &X509_SIG_free);
  X509_ALGOR* alg = nullptr;
  X509_SIG_getm(sig.get(), &alg, nullptr);
  std::unique_ptr<PBE2PARAM, decltype(&PBE2PARAM_free)> pbe2(
      static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)), &PBE2PARAM_free);
  std::unique_ptr<PBKDF2PARAM, decltype(&PBKDF2PARAM_free)> kdf(
      static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)),
      &PBKDF2PARAM_free);
  ASN1_INTEGER_set_uint64(kdf->iter, iterations);
  ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf.get(), &pbe2->keyfunc->parameter);
  ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbe2.get(), &alg->parameter);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PKCS8(out.get(), sig.get());
  char* data = nullptr;
  const long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

TEST(PrivateKeyFiles, KeyDerivationCostsBeyondTheBoundsAreRefusedAtOnce) {
  struct Case {
    const char* label;
    std::function<std::string()> text;
    const char* error;
  };
  const auto ppk = [](const char* name, const char* value) {
    return with_header(testing::read_file(test_keys().ppk("ed25519", 3, true).path), name, value);
  };
  const Case cases[] = {
      {"argon2 passes", [&] { return ppk("Argon2-Passes", "4294967295"); },
       "key derivation cost too high: Argon2-Passes 4294967295"},
      {"argon2 memory", [&] { return ppk("Argon2-Memory", "1048576"); },
       "key derivation cost too high: Argon2-Memory 1048576"},
      {"argon2 lanes", [&] { return ppk("Argon2-Parallelism", "4096"); },
       "key derivation cost too high: Argon2-Parallelism 4096"},
      {"bcrypt rounds",
       [] { return with_bcrypt_rounds(testing::read_file(test_keys().openssh("ed25519", true).path), 4294967295u); },
       "key derivation cost too high: bcrypt rounds 4294967295"},
      {"pbkdf2 iterations",
       [] { return with_pbkdf2_iterations(testing::read_file(test_keys().ed25519_pkcs8(true).path), 4294967295u); },
       "key derivation cost too high: PBKDF2 iterations 4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = c.text();
    const auto start = std::chrono::steady_clock::now();
    auto r = decode_private_key(text, testing::kKeyPassphrase);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace korvalin::ssh
