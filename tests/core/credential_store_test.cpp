#include <gtest/gtest.h>

#include <memory>

#include "support/dispatch.hpp"
#include "support/memory_credential_store.hpp"

namespace korvalin {
namespace {

// Every case of this suite runs against a store in memory: a command that reaches the credential store (has_secret,
// set_secret) must never reach the secret service of the session the tests run in.
class MemoryStoreEverywhere : public ::testing::Environment {
 public:
  void SetUp() override {
    store = std::make_shared<platform::MemoryCredentialStore>();
    previous_ = platform::use_credential_store(store);
  }
  void TearDown() override { platform::use_credential_store(std::move(previous_)); }
  static inline std::shared_ptr<platform::MemoryCredentialStore> store;

 private:
  std::shared_ptr<platform::CredentialStore> previous_;
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MemoryStoreEverywhere);

TEST(CredentialStore, SecretCommandsReachTheMemoryStore) {
  ASSERT_TRUE(MemoryStoreEverywhere::store);
  auto app = testing::make_app_core();
  const int before = MemoryStoreEverywhere::store->calls();
  const auto r = testing::dispatch(app, "has_secret", R"({"serverId":"core-suite-probe"})");
  ASSERT_TRUE(r.reply.ok) << r.reply.error;
  EXPECT_EQ(r.reply.json, "false");
  EXPECT_EQ(MemoryStoreEverywhere::store->calls(), before + 1);
}

}  // namespace
}  // namespace korvalin
