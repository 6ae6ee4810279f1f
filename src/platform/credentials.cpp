/*
 * Checks entries and secrets against the size limits, then passes each operation to whichever
 * store is installed. The store sits in one process-wide slot, filled on first use with the secret
 * service unless use_credential_store has put another there. Each operation fetches the store
 * afresh, so a replacement also serves entries opened earlier.
 */
#include "platform/credentials.hpp"

#include <mutex>

#include "util/utf8.hpp"

namespace korvalin::platform {
namespace {

std::mutex g_store_mu;

std::shared_ptr<CredentialStore>& store_slot() {
  static auto* slot = new std::shared_ptr<CredentialStore>();  // never destroyed: detached tasks may use it at exit
  return *slot;
}

// The lock covers only the slot. The caller's own shared_ptr keeps a store alive through its call
// even if it is replaced meanwhile.
std::shared_ptr<CredentialStore> current_store() {
  std::lock_guard lk(g_store_mu);
  auto& slot = store_slot();
  if (!slot) slot = secret_service_store();
  return slot;
}

// UTF-16 code units of UTF-8 text: two for characters beyond the basic plane, one for everything else (a byte
// that does not decode counts as the one replacement character it would become).
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // Falling back to one byte keeps the loop moving and the substring in range; the bytes after
    // it are then judged on their own.
    if (i + len > text.size() || !is_valid_utf8(text.substr(i, len))) len = 1;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

}  // namespace

Result<CredentialEntry> CredentialEntry::open(std::string_view service, std::string_view account) {
  if (account.size() > kMaxCredentialUserBytes)
    return err("the account is longer than " + std::to_string(kMaxCredentialUserBytes) + " bytes");
  // The 1 is the full stop in target().
  if (account.size() + 1 + service.size() > kMaxCredentialTargetBytes)
    return err("the target name is longer than " + std::to_string(kMaxCredentialTargetBytes) + " bytes");
  return CredentialEntry(std::string(service), std::string(account));
}

Result<std::optional<std::string>> CredentialEntry::get_secret() const {
  auto secret = current_store()->get(*this);
  if (secret.ok() && secret->has_value() && !is_valid_utf8(**secret))
    return err("the stored secret is not valid UTF-8");
  return secret;
}

Result<bool> CredentialEntry::exists() const { return current_store()->contains(*this); }

Status CredentialEntry::set_secret(std::string_view secret) const {
  // 1280 ASCII characters just fit; 641 characters beyond the basic plane make 1282 units and are
  // refused.
  if (utf16_units(secret) > kMaxCredentialSecretUnits)
    return err("the secret is longer than " + std::to_string(kMaxCredentialSecretUnits * 2) + " bytes as UTF-16");
  return current_store()->set(*this, secret);
}

Status CredentialEntry::remove() const { return current_store()->remove(*this); }

std::shared_ptr<CredentialStore> use_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lk(g_store_mu);
  auto previous = std::move(store_slot());
  // Installing null empties the slot, so the next operation creates the secret service store
  // again.
  store_slot() = std::move(store);
  return previous;
}

}  // namespace korvalin::platform
