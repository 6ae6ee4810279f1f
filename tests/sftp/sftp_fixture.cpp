/*
 * Runs the commands of a test through the dispatcher against a server made for that test, while
 * one agent holding an ed25519 key serves the whole suite. The constructor saves the entry that
 * connect() later names, and connect() rests on ok(), so a failed login shows up as a test failure
 * and an empty id. The free functions supply repeatable file contents, waiting with a deadline and
 * a view of unfinished downloads.
 */
#include "sftp_fixture.hpp"

#include "support/test_keys.hpp"

#include <thread>

namespace korvalin::testing {

TestSshAgent* SftpTest::agent_ = nullptr;

void SftpTest::SetUpTestSuite() {
  agent_ = new TestSshAgent();
  agent_->add(test_keys().openssh("ed25519", false));
}

void SftpTest::TearDownTestSuite() {
  delete agent_;
  agent_ = nullptr;
}

// Reads agent_, so the suite's setup must have run first. The variable is set before the app core
// is made and stays set while the test's object lives.
SftpTest::SftpTest(SftpWire wire)
    : agent_env_("SSH_AUTH_SOCK", agent_->socket_path()), server_("", wire), app_(make_app_core()) {
  save_entry("srv", server_.sshd());
}

std::string SftpTest::ok(const std::string& command, const std::string& args) {
  auto r = dispatch(app_, command, args, std::chrono::seconds(60));
  EXPECT_TRUE(r.reply.ok) << command << " " << args << ": " << r.reply.error;
  return r.reply.ok ? r.reply.json : "error: " + r.reply.error;
}

std::string SftpTest::error(const std::string& command, const std::string& args) {
  auto r = dispatch(app_, command, args, std::chrono::seconds(60));
  EXPECT_FALSE(r.reply.ok) << command << " " << args << " succeeded: " << r.reply.json;
  return r.reply.error;
}

std::string SftpTest::connect() {
  const auto reply = Json::parse(ok("sftp_connect", R"({"serverId":"srv"})"), nullptr, false);
  if (!reply.is_object() || !reply.contains("id")) return "";
  return reply["id"].get<std::string>();
}

std::string SftpTest::quoted(const std::string& text) { return Json(text).dump(); }

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  // The factor is even, so the start value is odd for every seed and is never the zero on which
  // xorshift would stay stuck.
  std::uint32_t x = 2463534242u * seed + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xFF);
  }
  return s;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::pair<std::string, std::uintmax_t>> partial_downloads(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::uintmax_t>> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".korvalin-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
      out.emplace_back(name, e.file_size(ec));
  }
  return out;
}

}  // namespace korvalin::testing
