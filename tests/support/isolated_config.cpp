// Every test of a suite that links this runs with a configuration folder of its own (servers.toml, known_hosts), so
// host keys learned from one throwaway sshd never meet another sshd that later gets the same loopback port.
#include <gtest/gtest.h>

#include <memory>

#include "support/temp_dir.hpp"

namespace korvalin::testing {
namespace {

class IsolatedConfig : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    dir_ = std::make_unique<TempDir>();
    const std::string path = dir_->path().string();
    config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", path);
    home_ = std::make_unique<ScopedEnv>("HOME", path);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    home_.reset();
    config_.reset();
    dir_.reset();
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ScopedEnv> config_, home_;
};

// Registered before main runs; the framework keeps listeners appended this early.
const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new IsolatedConfig);
  return true;
}();

}  // namespace
}  // namespace korvalin::testing
