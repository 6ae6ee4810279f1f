#include "config/secrets.hpp"

#include "config/commands.hpp"
#include "platform/credentials.hpp"

namespace korvalin::config {
namespace {

// Every secret of the program lives under this service, with the entry id as account.
constexpr std::string_view kService = "Korvalin";

}  // namespace

Result<std::optional<std::string>> read_secret(const std::string& account) {
  auto entry = platform::CredentialEntry::open(kService, account);
  if (!entry) return err("keyring: " + entry.error());
  auto secret = entry->get_secret();
  if (!secret) return err("keyring get: " + secret.error());
  return std::move(secret).value();
}

void delete_secret(const std::string& account) {
  // Called after the entry itself is gone: a secret that cannot be removed is left behind rather than failing
  // a deletion that already happened.
  auto entry = platform::CredentialEntry::open(kService, account);
  if (!entry) return;
  (void)entry->remove();
}

Outcome has_secret(const std::string& server_id) {
  // Found without reading the secret: a read would ask a locked keyring to unlock, which raises a prompt.
  auto entry = platform::CredentialEntry::open(kService, server_id);
  if (!entry) return err("keyring: " + entry.error());
  auto found = entry->exists();
  if (!found) return err("keyring get: " + found.error());
  return OutJson(*found);
}

Outcome set_secret(const std::string& server_id, const std::string& secret) {
  auto entry = platform::CredentialEntry::open(kService, server_id);
  if (!entry) return err("keyring: " + entry.error());
  if (auto stored = entry->set_secret(secret); !stored) return err("keyring set: " + stored.error());
  return ok_null();
}

}  // namespace korvalin::config
