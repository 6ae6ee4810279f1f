#pragma once
// Secrets kept in the system's credential store, one per service and account. Subsystem code goes through
// CredentialEntry; which store answers is chosen here: the system's secret service, unless a test installs another
// (tests/support/memory_credential_store.hpp).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvalin::platform {

// The limits of the credential store the program was first written for. They are enforced here, before any store
// is asked, so that an entry or a secret is refused alike on every system.
inline constexpr std::size_t kMaxCredentialUserBytes = 513;         // the account, as UTF-8
inline constexpr std::size_t kMaxCredentialTargetBytes = 32767;     // "{account}.{service}", as UTF-8
inline constexpr std::size_t kMaxCredentialSecretUnits = 2560 / 2;  // the secret, in UTF-16 code units

// An entry whose service and account the store can hold. Opening it asks nothing of the store.
class CredentialEntry {
 public:
  // Refuses attributes beyond the limits above, with this layer's text.
  static Result<CredentialEntry> open(std::string_view service, std::string_view account);

  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }
  // The name the entry is known by in the store: the account, a full stop, the service.
  std::string target() const { return account_ + "." + service_; }

  // The secret; none when the store holds no such entry. A secret that is not valid UTF-8 is an error.
  Result<std::optional<std::string>> get_secret() const;
  // Whether the store holds the entry. The secret is not read, and a locked store is not asked to unlock.
  Result<bool> exists() const;
  // Creates the entry or replaces its secret. A secret beyond the limit is refused before the store is asked.
  Status set_secret(std::string_view secret) const;
  // Removes the entry; one that does not exist counts as removed.
  Status remove() const;

 private:
  CredentialEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}
  std::string service_;
  std::string account_;
};

// A place that keeps secrets. Implementations are safe to call from several threads at once.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret's bytes; none when there is no such entry.
  virtual Result<std::optional<std::string>> get(const CredentialEntry& entry) = 0;
  // Finds the entry without loading its secret or unlocking anything.
  virtual Result<bool> contains(const CredentialEntry& entry) = 0;
  virtual Status set(const CredentialEntry& entry, std::string_view secret) = 0;
  // A missing entry is no error.
  virtual Status remove(const CredentialEntry& entry) = 0;
};

// The system's secret service over D-Bus (libsecret).
std::shared_ptr<CredentialStore> secret_service_store();

// The store that entries use from now on; returns the one it replaces. For tests of other subsystems.
std::shared_ptr<CredentialStore> use_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace korvalin::platform
