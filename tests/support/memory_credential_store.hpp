#pragma once
// A credential store in memory, for tests of subsystems that read or write secrets. The credential layer's
// own tests run against the real secret service.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials.hpp"

namespace korvalin::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(const CredentialEntry& entry) override;
  Result<bool> contains(const CredentialEntry& entry) override;
  Status set(const CredentialEntry& entry, std::string_view secret) override;
  Status remove(const CredentialEntry& entry) override;

  // Every later call fails with `message`, as when the store cannot be reached; nullopt makes it reachable again.
  void set_unavailable(std::optional<std::string> message);
  // How many calls of any kind reached the store.
  int calls() const;
  // How many entries it holds.
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;  // (service, account) -> secret
  std::optional<std::string> unavailable_;
  int calls_ = 0;
};

// Makes the credential layer use `store` while the object lives, then restores the previous store.
class ScopedCredentialStore {
 public:
  explicit ScopedCredentialStore(std::shared_ptr<CredentialStore> store)
      : previous_(use_credential_store(std::move(store))) {}
  ~ScopedCredentialStore() { use_credential_store(std::move(previous_)); }
  ScopedCredentialStore(const ScopedCredentialStore&) = delete;
  ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

 private:
  std::shared_ptr<CredentialStore> previous_;
};

}  // namespace korvalin::platform
