/*
 * Lets a test follow what its sessions emit while they run: emit() files events under one mutex,
 * and the wait functions poll those records until a condition holds or time runs out. The fixture
 * links the recorder and a session manager both ways, as sessions report into the recorder and it
 * acknowledges their output to the manager, without which reading stops once enough is
 * outstanding. A test opens a session through the fixture and uses the returned id for sending,
 * waiting and closing.
 */
#pragma once
// What the SSH terminal tests share: an application handle that keeps each session's output decoded and its
// close reasons, and a suite-wide sshd with the test key authorised.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/app_handle.hpp"
#include "session/commands.hpp"
#include "session/session_manager.hpp"
#include "ssh/commands.hpp"
#include "support/await_result.hpp"
#include "support/sshd_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keys.hpp"
#include "util/base64.hpp"

namespace korvalin::ssh::terminal_test {

class TerminalEvents final : public AppHandle {
 public:
  struct Other {
    std::string name;
    std::string payload;
  };

  // Like the page, acknowledges each output block as it arrives, unless a test holds acknowledgements back.
  void acknowledge_to(std::weak_ptr<session::SessionManager> manager) {
    std::lock_guard lock(mu_);
    acks_to_ = std::move(manager);
  }
  void hold_acknowledgements(bool hold) {
    std::lock_guard lock(mu_);
    hold_acks_ = hold;
  }

  void emit(std::string_view event, std::string payload_json) override {
    // Parsed before the payload can be moved into others_; a malformed payload throws here, before
    // any record has changed.
    const auto j = nlohmann::json::parse(payload_json);
    std::shared_ptr<session::SessionManager> ack;
    std::size_t acked = 0;
    std::unique_lock lock(mu_);
    if (event == "ssh-data") {
      auto bytes = base64_decode(j.at("b64").get<std::string>());
      // The entry is created by the first block. A block that does not decode leaves a visible
      // marker in the output and is not acknowledged.
      auto& out = output_[j.at("sessionId").get<std::string>()];
      if (bytes) out.append(bytes->begin(), bytes->end());
      else out += "<bad base64>";
      if (!hold_acks_ && bytes) {
        ack = acks_to_.lock();
        // Decoded bytes are what counts, not the base64 text: "YWJj" acknowledges 3.
        acked = bytes->size();
      }
    } else if (event == "ssh-closed") {
      closed_[j.at("sessionId").get<std::string>()].push_back(j.at("reason").get<std::string>());
    } else {
      others_.push_back({std::string(event), std::move(payload_json)});
    }
    cv_.notify_all();
    // The manager is called without mu_, so an event it might emit in turn cannot block on a lock
    // this thread holds.
    lock.unlock();
    if (ack) ack->acknowledge(j.at("sessionId").get<std::string>(), acked);
  }
  void focus_main_window() override {}

  // The readers return copies, so a caller keeps no reference into maps that emit() goes on
  // changing.
  std::string output(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = output_.find(id);
    return it == output_.end() ? std::string() : it->second;
  }
  // Gives the size without copying the text, which matters when a test polls megabytes of output.
  std::size_t output_size(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = output_.find(id);
    return it == output_.end() ? 0 : it->second.size();
  }
  std::vector<std::string> closed(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = closed_.find(id);
    return it == closed_.end() ? std::vector<std::string>() : it->second;
  }
  std::vector<Other> others() const {
    std::lock_guard lock(mu_);
    return others_;
  }

  // The condition runs unlocked because it usually calls output() or closed(), which take mu_
  // themselves. It is tested at least once, and once more after the deadline.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mu_);
    while (true) {
      lock.unlock();
      if (done()) return true;
      lock.lock();
      // The 100 ms cap covers a notification that falls between the check and the wait, and
      // conditions such as the manager's size that change without an event.
      if (cv_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) ==
              std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= until) {
        lock.unlock();
        return done();
      }
    }
  }
  // Searches all output so far, so text split over several blocks is found, and text from an
  // earlier command matches at once.
  bool wait_for_output(const std::string& id, const std::string& needle,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return wait([&] { return output(id).find(needle) != std::string::npos; }, timeout);
  }
  bool wait_closed(const std::string& id, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return wait([&] { return !closed(id).empty(); }, timeout);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::string, std::string> output_;
  std::map<std::string, std::vector<std::string>> closed_;
  std::vector<Other> others_;
  // Weak, so the recorder does not keep the manager alive; once it is gone, emit() skips the
  // acknowledgement.
  std::weak_ptr<session::SessionManager> acks_to_;
  bool hold_acks_ = false;
};

// A test owns its configuration folder (known_hosts), its events and its registry.
class TerminalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new testing::TestSshd();
    sshd_->authorize(testing::test_keys().openssh("ed25519", false).public_line);
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  static testing::TestSshd& sshd() { return *sshd_; }

  nlohmann::json params_for(const testing::TestSshd& server) const {
    return {{"host", server.host()},
            {"port", server.port()},
            {"user", "root"},
            {"auth", "key"},
            {"keyPath", testing::test_keys().openssh("ed25519", false).path.string()}};
  }
  nlohmann::json params() const { return params_for(sshd()); }

  Outcome connect(const nlohmann::json& p) { return testing::await_result(ssh_connect(app, manager, p)); }
  // Opens a session and gives its id; fails the test when it cannot.
  std::string open(const nlohmann::json& p) {
    // ASSERT cannot be used in a function that returns a value, so a failed login is recorded and
    // the caller gets an empty id.
    auto r = connect(p);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r->get<std::string>() : std::string();
  }
  // A failed ASSERT leaves only this helper; the calling test runs on.
  void disconnect(const std::string& id) {
    ASSERT_TRUE(testing::await_result(session::close_session(app, manager, id)));
  }
  void send(const std::string& id, const std::string& bytes) {
    ASSERT_TRUE(manager->send(id, std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  }

  // Declaration order matters: the variable needs the folder's path, and the manager's initialiser
  // uses app. Destruction runs the other way round, so the variable's guard goes before the
  // folder.
  testing::TempDir config_home;
  testing::ScopedEnv config_env{"XDG_CONFIG_HOME", config_home.path().string()};
  std::shared_ptr<TerminalEvents> app = std::make_shared<TerminalEvents>();
  std::shared_ptr<session::SessionManager> manager = [this] {
    auto m = std::make_shared<session::SessionManager>();
    app->acknowledge_to(m);
    return m;
  }();

  // Shared by the tests of a suite: each connection gets its own sshd process anyway.
  static inline testing::TestSshd* sshd_ = nullptr;
};

}  // namespace korvalin::ssh::terminal_test
