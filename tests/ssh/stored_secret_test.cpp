// A stored secret fills the password of a saved entry only: a quick-connect id ("adhoc-…") repeats across runs,
// so a secret stored under one is never sent. Runs against the suite's private secret service.
#include <gtest/gtest.h>

#include "config/commands.hpp"
#include "config/config_file.hpp"
#include "config/secrets.hpp"
#include "terminal_test_support.hpp"

namespace korvalin::ssh {
namespace {

class StoredSecret : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::SshdOptions options;
    options.password_user = true;
    sshd_ = new testing::TestSshd(options);
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }

  void TearDown() override {
    for (const auto& a : accounts_) config::delete_secret(a);
  }

  void store_secret(const std::string& account) {
    accounts_.push_back(account);
    auto r = config::set_secret(account, testing::kPassword);
    ASSERT_TRUE(r) << r.error();
  }
  void save_entry(const std::string& id) {
    config::Config c;
    config::Server s;
    s.id = id;
    s.kind = "ssh";
    s.host = sshd_->host();
    s.port = sshd_->port();
    s.user = testing::kPasswordUser;
    s.auth = "password";
    c.servers.push_back(s);
    auto saved = config::save_config_file(c);
    ASSERT_TRUE(saved) << saved.error();
  }
  Outcome connect(const std::string& server_id) {
    const nlohmann::json p = {{"host", sshd_->host()},
                              {"port", sshd_->port()},
                              {"user", testing::kPasswordUser},
                              {"auth", "password"},
                              {"serverId", server_id}};
    return testing::await_result(ssh_connect(app, manager, p));
  }

  static testing::TestSshd* sshd_;
  std::vector<std::string> accounts_;
  testing::TempDir config_home;
  testing::ScopedEnv config_env{"XDG_CONFIG_HOME", config_home.path().string()};
  std::shared_ptr<terminal_test::TerminalEvents> app = std::make_shared<terminal_test::TerminalEvents>();
  std::shared_ptr<session::SessionManager> manager = std::make_shared<session::SessionManager>();
};
testing::TestSshd* StoredSecret::sshd_ = nullptr;

TEST_F(StoredSecret, FillsThePasswordOfASavedEntryOnly) {
  // A quick-connect id with the right password stored under it, and an entry list that does not name it.
  save_entry("saved-1");
  store_secret("adhoc-1-127.0.0.1");
  auto adhoc = connect("adhoc-1-127.0.0.1");
  ASSERT_FALSE(adhoc) << "a secret stored under a quick-connect id was sent";
  EXPECT_EQ(adhoc.error(), "authentication failed (password)");

  // The same secret under a saved entry's id logs in.
  store_secret("saved-1");
  auto saved = connect("saved-1");
  ASSERT_TRUE(saved) << saved.error() << "\n" << sshd_->log();
  ASSERT_TRUE(testing::await_result(session::close_session(app, manager, saved->get<std::string>())));
  EXPECT_TRUE(app->wait_closed(saved->get<std::string>()));
}

}  // namespace
}  // namespace korvalin::ssh
