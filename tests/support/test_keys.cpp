/*
 * Makes private-key files by running command-line tools and pairs each with its public line and
 * passphrase. For most formats, source() generates one unencrypted key per type and keeps it; the
 * public methods copy or convert that key into a new file, so files of one type share a public
 * key. Ed25519 in PKCS#8 is generated separately. The public makers hold mu_ throughout, because
 * the private helpers change the shared cache and counter without locking.
 */
#include "support/test_keys.hpp"

#include <mutex>
#include <sstream>

#include "ssh/wire.hpp"
#include "support/child_process.hpp"
#include "util/base64.hpp"

namespace korvalin::testing {
namespace {

// Drops a trailing comment, so that public lines compare equal: "ssh-rsa AAAA note" becomes
// "ssh-rsa AAAA".
std::string first_two_words(const std::string& line) {
  std::istringstream in(line);
  std::string type, b64;
  in >> type >> b64;
  return type + " " + b64;
}

}  // namespace

TestKeys::TestKeys() = default;

// The same label gives the same path each time, which suits cached sources and helper files;
// key_path adds the counter for files handed out.
std::filesystem::path TestKeys::fresh_path(const std::string& label) { return dir_.path() / label; }

// Every key handed out is a file of its own: tests connect from several threads at once, and rewriting a shared
// file under a reader hands it a half-written key.
std::filesystem::path TestKeys::key_path(const std::string& label) {
  return dir_.path() / (label + "-" + std::to_string(++made_));
}

// The reference holds only until another type is added, since growing the vector may move its
// elements. Callers copy what they need from it before that, under mu_.
const KeyFile& TestKeys::source(const std::string& type) {
  for (const auto& [t, k] : sources_)
    if (t == type) return k;
  KeyFile k;
  k.label = "source-" + type;
  k.path = fresh_path(k.label);
  // The empty passphrase lets the later conversions open this key with -P "" and no prompt.
  std::vector<std::string> argv = {"ssh-keygen", "-q", "-N", "", "-C", "", "-f", k.path.string()};
  if (type == "ed25519") argv.insert(argv.end(), {"-t", "ed25519"});
  else if (type == "rsa") argv.insert(argv.end(), {"-t", "rsa", "-b", "2048"});
  else if (type == "ecdsa") argv.insert(argv.end(), {"-t", "ecdsa", "-b", "256"});
  else if (type == "ecdsa384") argv.insert(argv.end(), {"-t", "ecdsa", "-b", "384"});
  run_checked(argv);
  k.public_line = first_two_words(run_checked({"ssh-keygen", "-y", "-f", k.path.string()}));
  sources_.emplace_back(type, k);
  return sources_.back().second;
}

KeyFile TestKeys::openssh(const std::string& type, bool encrypted) {
  const std::lock_guard lock(mu_);
  const KeyFile& src = source(type);
  KeyFile k{"openssh-" + type + (encrypted ? "-encrypted" : ""), {}, std::nullopt, src.public_line};
  k.path = key_path(k.label);
  std::filesystem::copy_file(src.path, k.path, std::filesystem::copy_options::overwrite_existing);
  if (encrypted) {
    // ssh-keygen -p rewrites the file in place, so it must work on the copy and leave the cached
    // source unencrypted.
    run_checked({"ssh-keygen", "-q", "-p", "-P", "", "-N", kKeyPassphrase, "-f", k.path.string()});
    k.passphrase = kKeyPassphrase;
  }
  return k;
}

KeyFile TestKeys::pem(const std::string& type, const std::string& mode, bool encrypted) {
  const std::lock_guard lock(mu_);
  const KeyFile& src = source(type);
  KeyFile k{mode + "-" + type + (encrypted ? "-encrypted" : ""), {}, std::nullopt, src.public_line};
  k.path = key_path(k.label);
  std::filesystem::copy_file(src.path, k.path, std::filesystem::copy_options::overwrite_existing);
  // Changing the passphrase also rewrites the key in the format named by -m, so even a plain file
  // goes through this step, with an empty new passphrase.
  run_checked(
      {"ssh-keygen", "-q", "-p", "-m", mode, "-P", "", "-N", encrypted ? kKeyPassphrase : "", "-f", k.path.string()});
  if (encrypted) k.passphrase = kKeyPassphrase;
  return k;
}

KeyFile TestKeys::ed25519_pkcs8(bool encrypted) {
  const std::lock_guard lock(mu_);
  KeyFile k{std::string("PKCS8-ed25519") + (encrypted ? "-encrypted" : ""), {}, std::nullopt, {}};
  k.path = key_path(k.label);
  const auto plain = fresh_path(k.label + ".plain");
  // The fixed name makes later calls with the same label reuse this key. Plain and encrypted
  // labels differ, so those two variants have different key pairs.
  if (!std::filesystem::exists(plain))
    run_checked({"openssl", "genpkey", "-algorithm", "ed25519", "-out", plain.string()});
  const auto der = fresh_path(k.label + ".pub.der");
  run_checked({"openssl", "pkey", "-in", plain.string(), "-pubout", "-outform", "DER", "-out", der.string()});
  const std::string spki = read_file(der);
  ssh::wire::Writer blob;  // the last 32 bytes of the SubjectPublicKeyInfo are the raw public key
  blob.string("ssh-ed25519");
  // For Ed25519 the DER is 44 bytes, so this takes the 32 bytes from offset 12.
  blob.string(spki.substr(spki.size() - 32));
  k.public_line = "ssh-ed25519 " + base64_encode(blob.bytes());
  if (encrypted) {
    run_checked({"openssl", "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in", plain.string(), "-out", k.path.string(),
                 "-passout", "pass:" + kKeyPassphrase});
    k.passphrase = kKeyPassphrase;
  } else {
    std::filesystem::copy_file(plain, k.path, std::filesystem::copy_options::overwrite_existing);
  }
  return k;
}

KeyFile TestKeys::ppk(const std::string& type, int version, bool encrypted, const std::string& kdf) {
  const std::lock_guard lock(mu_);
  const KeyFile& src = source(type);
  KeyFile k{"ppk" + std::to_string(version) + "-" + type + (encrypted ? "-" + kdf + "-encrypted" : ""),
            {},
            std::nullopt,
            src.public_line};
  k.path = key_path(k.label);
  std::vector<std::string> argv = {"puttygen", src.path.string(), "-q", "-O", "private", "-o", k.path.string()};
  std::string param = "version=" + std::to_string(version);
  if (encrypted) {
    const auto pass_file = fresh_path(k.label + ".pass");
    write_file(pass_file, kKeyPassphrase + "\n");
    argv.insert(argv.end(), {"--new-passphrase", pass_file.string()});
    // The kdf settings are passed only for an encrypted version 3 file. "Argon2id" is lowercased
    // to give "version=3,kdf=argon2id,memory=8192,passes=2,parallel=1".
    if (version == 3) {
      std::string lower = kdf;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      param += ",kdf=" + lower + ",memory=8192,passes=2,parallel=1";
    }
    k.passphrase = kKeyPassphrase;
  }
  argv.insert(argv.end(), {"--ppk-param", param});
  run_checked(argv);
  return k;
}

std::vector<KeyFile> TestKeys::every_format() {
  // The makers called below lock mu_ again on this thread, which works only because it is a
  // recursive mutex.
  const std::lock_guard lock(mu_);
  std::vector<KeyFile> out;
  // Each pass adds 14 files: 3 OpenSSH, 4 from pem, 1 Ed25519 PKCS#8 and 6 PuTTY. Two passes and
  // the two extra files below make 30.
  for (bool enc : {false, true}) {
    for (const char* t : {"ed25519", "rsa", "ecdsa"}) out.push_back(openssh(t, enc));
    out.push_back(pem("rsa", "PEM", enc));    // PKCS#1
    out.push_back(pem("ecdsa", "PEM", enc));  // SEC1
    out.push_back(pem("rsa", "PKCS8", enc));
    out.push_back(pem("ecdsa384", "PKCS8", enc));
    out.push_back(ed25519_pkcs8(enc));
    for (int v : {2, 3})
      for (const char* t : {"ed25519", "rsa", "ecdsa"}) out.push_back(ppk(t, v, enc));
  }
  // The loop uses the default Argon2id, so the other two variants are added here, encrypted only,
  // as a plain file has no kdf.
  out.push_back(ppk("ed25519", 3, true, "Argon2i"));
  out.push_back(ppk("ecdsa384", 3, true, "Argon2d"));
  return out;
}

TestKeys& test_keys() {
  static std::mutex mu;
  static std::unique_ptr<TestKeys> keys;
  // Guards only the creation; afterwards callers share the object and rely on its own mutex. It is
  // destroyed at normal program exit, which also removes its folder of keys.
  std::lock_guard lock(mu);
  if (!keys) keys = std::make_unique<TestKeys>();
  return *keys;
}

}  // namespace korvalin::testing
