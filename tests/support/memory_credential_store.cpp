/*
 * Keeps secrets in a map keyed by service and account, with one mutex around every access. The
 * credential operations share an order: count the call, fail if a message is set, and only then
 * touch the map. Refused calls are therefore counted too, and stored secrets outlast a spell of
 * unavailability.
 */
#include "support/memory_credential_store.hpp"

namespace korvalin::platform {

Result<std::optional<std::string>> MemoryCredentialStore::get(const CredentialEntry& entry) {
  std::lock_guard lk(mu_);
  ++calls_;
  if (unavailable_) return err(*unavailable_);
  const auto it = secrets_.find({entry.service(), entry.account()});
  // A missing entry is a success holding an empty optional, which callers can tell from a failing
  // store.
  if (it == secrets_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<bool> MemoryCredentialStore::contains(const CredentialEntry& entry) {
  std::lock_guard lk(mu_);
  ++calls_;
  if (unavailable_) return err(*unavailable_);
  return secrets_.count({entry.service(), entry.account()}) > 0;
}

Status MemoryCredentialStore::set(const CredentialEntry& entry, std::string_view secret) {
  std::lock_guard lk(mu_);
  ++calls_;
  if (unavailable_) return err(*unavailable_);
  secrets_[{entry.service(), entry.account()}] = std::string(secret);
  return ok_status();
}

Status MemoryCredentialStore::remove(const CredentialEntry& entry) {
  std::lock_guard lk(mu_);
  ++calls_;
  if (unavailable_) return err(*unavailable_);
  // Erasing an absent key does nothing, so removing twice succeeds.
  secrets_.erase({entry.service(), entry.account()});
  return ok_status();
}

void MemoryCredentialStore::set_unavailable(std::optional<std::string> message) {
  std::lock_guard lk(mu_);
  unavailable_ = std::move(message);
}

int MemoryCredentialStore::calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lk(mu_);
  return secrets_.size();
}

}  // namespace korvalin::platform
