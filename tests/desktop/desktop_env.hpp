#pragma once
// Every desktop test runs with a home, configuration and data folder of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace korvalin::testing {

class DesktopEnv : public ::testing::Test {
 protected:
  DesktopEnv()
      : home_env_("HOME", dir_.path().string()),
        config_env_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
        data_env_("XDG_DATA_HOME", (dir_.path() / "data").string()) {}

  std::filesystem::path home() const { return dir_.path(); }
  std::filesystem::path pastes() const { return dir_.path() / ".korvalin" / "pastes"; }

  TempDir dir_;
  ScopedEnv home_env_, config_env_, data_env_;
  std::shared_ptr<AppCore> app_ = make_app_core();
};

}  // namespace korvalin::testing
