// The credential store on the system's secret service (freedesktop Secret Service over D-Bus, through libsecret).
#include <libsecret/secret.h>

#include "platform/credentials.hpp"

namespace korvalin::platform {
namespace {

// Items carry our schema name, but are found by service and account alone, the two things that name an entry,
// so an entry made by another client with the same attributes is the same entry.
const SecretSchema kSchema = {"org.korvalin.Credential",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

std::string take_message(GError* error) {
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> get(const CredentialEntry& entry) override {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        &kSchema, nullptr, &error, "service", entry.service().c_str(), "account", entry.account().c_str(), nullptr);
    if (error != nullptr) {
      if (value != nullptr) secret_value_unref(value);
      return err(take_message(error));
    }
    if (value == nullptr) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> secret(std::in_place, bytes, length);
    secret_value_unref(value);  // libsecret wipes its copy
    return secret;
  }

  Result<bool> contains(const CredentialEntry& entry) override {
    GError* error = nullptr;
    // A plain search: no unlock (a locked keyring would raise a prompt) and no secret loaded.
    GList* found = secret_password_search_sync(&kSchema, SECRET_SEARCH_NONE, nullptr, &error, "service",
                                               entry.service().c_str(), "account", entry.account().c_str(), nullptr);
    const bool any = found != nullptr;
    g_list_free_full(found, g_object_unref);
    if (error != nullptr) return err(take_message(error));
    return any;
  }

  Status set(const CredentialEntry& entry, std::string_view secret) override {
    SecretValue* value =
        secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = entry.target();
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                              nullptr, &error, "service", entry.service().c_str(),
                                                              "account", entry.account().c_str(), nullptr);
    secret_value_unref(value);
    if (error != nullptr) return err(take_message(error));
    if (!stored) return err("the secret service did not store the secret");
    return ok_status();
  }

  Status remove(const CredentialEntry& entry) override {
    GError* error = nullptr;
    // False without an error means there was nothing to remove.
    secret_password_clear_sync(&kSchema, nullptr, &error, "service", entry.service().c_str(), "account",
                               entry.account().c_str(), nullptr);
    if (error != nullptr) return err(take_message(error));
    return ok_status();
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace korvalin::platform
