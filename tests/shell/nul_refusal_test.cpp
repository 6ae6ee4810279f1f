// Texts holding a NUL wherever a call's text becomes a C string (a path, an address, a program, a folder), through
// both doors the page calls: the dispatcher and the plug-ins. Cut at the NUL, each would act on the part before it:
// read, write, post to, start or open something the caller never named.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/asset_table.hpp"
#include "shell/context.hpp"
#include "shell/plugins.hpp"
#include "shell/shell_state.hpp"
#include "support/dispatch.hpp"
#include "support/http_test_server.hpp"
#include "support/sftp_server.hpp"
#include "support/ssh_agents.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keys.hpp"

namespace korvalin::testing {
namespace {

namespace fs = std::filesystem;

// The system's text for EINVAL, which each row below expects at the end of its error.
const std::string kInvalid = "Invalid argument (os error 22)";

// `text` with a NUL and a tail after it.
std::string cut(const std::string& text) { return text + std::string("\0.x", 3); }

// Members are built in the order they are declared, and that order matters: the folder comes
// before the variables that point into it, the variables before the core, and the context before
// the shell made from it. The constructor's body runs last, so the server entry is saved with HOME
// and XDG_CONFIG_HOME already pointing into the temporary folder.
class NulRefusal : public ::testing::Test {
 protected:
  // The agent is shared by the suite and must exist before a fixture is built, because agent_env_
  // reads its socket path while the members are being set up.
  static void SetUpTestSuite() { agent_ = agent_with_test_key(); }
  static void TearDownTestSuite() { agent_.reset(); }
  NulRefusal() {
    save_entry("srv", server_.sshd());
    shell_.core = app_;
  }

  // The call as the page makes it: "plugin:" names go to the plug-ins, every other name to the dispatcher.
  CallResult call(const std::string& name, const OutJson& args) {
    // The dispatcher takes the arguments as JSON text. OutJson has to write the NUL as an escape
    // there, and the parser turns it back into a real NUL on the far side.
    if (!name.starts_with("plugin:")) return dispatch(app_, name, args.dump(), std::chrono::seconds(60));
    // A plug-in answers through a responder, so the reply is collected and waited for, at most
    // five seconds.
    ReplyCollector replies;
    shell::call_plugin(shell_, name, Json::parse(args.dump()), Responder(replies.sink()));
    return replies.wait(std::chrono::seconds(5));
  }

  static std::unique_ptr<TestSshAgent> agent_;
  TempDir dir_;
  ScopedEnv home_env_{"HOME", dir_.path().string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
  ScopedEnv agent_env_{"SSH_AUTH_SOCK", agent_->socket_path()};
  SftpServer server_;
  std::shared_ptr<AppCore> app_ = make_app_core();
  shell::AppContext context_ = shell::generated_context(shell::embedded_ui_assets());
  shell::Shell shell_{context_, true};
};

std::unique_ptr<TestSshAgent> NulRefusal::agent_;

TEST_F(NulRefusal, EveryTextThatBecomesACStringIsRefusedWhole) {
  // What the parts before the NULs name: all of them exist, or could be created.
  const fs::path image = dir_ / "shot.png";
  write_file(image, "image bytes");
  write_file(server_.home() / "remote.txt", "remote bytes");
  // Neither this file nor the download target is created here, so finding one at the end means
  // that a cut path was used.
  const fs::path saved = dir_ / "saved.txt";
  const fs::path downloaded = dir_ / "downloaded.txt";
  // A live server that would accept the post: a cut address would succeed and leave a request
  // behind.
  HttpTestServer hook([](const HttpRequest&) { return http_response(204); });
  // Parsing without exceptions turns a failed connect into a value the next check can print. The
  // transfer rows need this open session, or they would fail for want of one and prove nothing
  // about the NUL.
  const auto session = Json::parse(call("sftp_connect", {{"serverId", "srv"}}).reply.json, nullptr, false);
  ASSERT_TRUE(session.is_object() && session.contains("id")) << session;
  const std::string sftp_id = session["id"];
  const std::string key = test_keys().openssh("ed25519", false).path.string();

  // One call and the complete error it must give, compared as a whole and not by a part of it.
  struct Row {
    std::string name;
    OutJson args;
    std::string error;
  };
  // Each row cuts exactly one text and leaves the rest usable, so the refusal can only come from
  // that text. For example cut("sh") is five bytes: s, h, NUL, dot, x. Where an error quotes the
  // text, as for save_text_file and the shell, it must quote all five, not just the part before
  // the NUL.
  const std::vector<Row> rows = {
      {"upload_local_image", {{"serverId", "srv"}, {"path", cut(image)}}, "read file: " + kInvalid},
      {"send_webhook", {{"url", cut(hook.url("/hook"))}, {"text", "x"}}, "webhook: " + kInvalid},
      {"save_text_file", {{"path", cut(saved)}, {"contents", "x"}}, "write " + cut(saved) + ": " + kInvalid},
      {"local_connect",
       {{"params", {{"shell", "sh"}, {"cwd", cut(dir_.path())}, {"cols", 80}, {"rows", 24}}}},
       "spawn 'sh' failed: " + kInvalid},
      {"local_connect",
       {{"params", {{"shell", cut("sh")}, {"cols", 80}, {"rows", 24}}}},
       "spawn '" + cut("sh") + "' failed: " + kInvalid},
      {"ssh_connect",
       {{"params",
         {{"host", server_.sshd().host()},
          {"port", server_.sshd().port()},
          {"user", "root"},
          {"auth", "key"},
          {"keyPath", cut(key)},
          {"cols", 80},
          {"rows", 24}}}},
       "failed to load key: " + kInvalid},
      {"ssh_connect",
       {{"params",
         {{"host", cut(server_.sshd().host())},
          {"port", server_.sshd().port()},
          {"user", "root"},
          {"auth", "agent"},
          {"cols", 80},
          {"rows", 24}}}},
       "connect failed: " + kInvalid},
      {"ssh_connect",
       {{"params",
         {{"host", server_.sshd().host()},
          {"port", server_.sshd().port()},
          {"user", cut("root")},
          {"auth", "agent"},
          {"cols", 80},
          {"rows", 24}}}},
       "connect failed: " + kInvalid},
      {"ssh_connect",
       {{"params",
         {{"host", server_.sshd().host()},
          {"port", server_.sshd().port()},
          {"user", "root"},
          {"auth", "password"},
          {"password", cut("pw")},
          {"cols", 80},
          {"rows", 24}}}},
       "connect failed: " + kInvalid},
      {"sftp_download",
       {{"id", sftp_id}, {"remote", "remote.txt"}, {"local", cut(downloaded)}},
       "create local failed: " + kInvalid},
      {"sftp_upload",
       {{"id", sftp_id}, {"local", cut(image)}, {"remote", "uploaded.png"}},
       "read local failed: " + kInvalid},
      {"plugin:opener|open_url", {{"url", cut("https://example.org/")}}, kInvalid},
      {"plugin:opener|open_path", {{"path", cut(image)}}, kInvalid},
      {"plugin:opener|reveal_item_in_dir", {{"path", cut(image)}}, kInvalid},
      {"plugin:dialog|open", {{"options", {{"defaultPath", cut(dir_.path())}}}}, kInvalid},
      {"plugin:dialog|save", {{"options", {{"defaultPath", cut(saved)}}}}, kInvalid},
  };
  for (const Row& row : rows) {
    shell_.dialog_answers = {Json(nullptr)};  // a dialog past the check answers at once
    const auto r = call(row.name, row.args);
    EXPECT_FALSE(r.reply.ok) << row.name << " answered " << r.reply.json;
    EXPECT_EQ(r.reply.error, row.error) << row.name;
  }

  // An error alone does not show that nothing happened first, so the traces a call could have left
  // are checked too: requests, things opened, and files on both sides.
  EXPECT_TRUE(hook.requests().empty());
  EXPECT_TRUE(shell_.opened.empty());
  EXPECT_FALSE(fs::exists(saved));
  EXPECT_FALSE(fs::exists(downloaded));
  EXPECT_FALSE(fs::exists(server_.home() / "uploaded.png"));
  EXPECT_FALSE(fs::exists(server_.home() / ".korvalin"));
  // The refused transfers must not have cost the session: it is still there to be closed.
  EXPECT_TRUE(call("sftp_disconnect", {{"id", sftp_id}}).reply.ok);
}

}  // namespace
}  // namespace korvalin::testing
