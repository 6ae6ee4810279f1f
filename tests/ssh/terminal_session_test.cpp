/*
 * Drives SSH terminal sessions end to end against a real sshd: a test opens a session, types into
 * its shell, and compares the collected output and close reasons with exact expectations. Input
 * goes in through the session manager while output and the closing come back as events, so checks
 * on them mostly poll with a deadline instead of reading once. The fixture's tests share one sshd
 * but have their own event record, session registry and configuration folder, so a host key
 * learned in one test is new again in the next. The session id ties the parts together: sending,
 * output, close reasons and registry entry all go by it.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "session/commands.hpp"
#include "ssh/limits.hpp"
#include "ssh/terminal_session.hpp"
#include "terminal_test_support.hpp"

namespace korvalin::ssh {
namespace {

using namespace std::chrono_literals;
using terminal_test::TerminalTest;

class SshTerminal : public TerminalTest {};

// One row of the table below: the raw startup text, whether the preset is asked for, and the exact
// line startup_command must give back.
struct StartupCase {
  std::string startup;
  bool preset;
  std::string line;
};

// The preset follows only when the trimmed text is exactly "tmux" or goes on with a plain space:
// "tmuxa", a tab after the word and upper case all come back without it.
TEST(StartupCommand, TrimsAndAppendsThePresetOnlyToTmux) {
  const std::string preset(kTmuxPreset);
  // The rows build their expectation from the same constant, so they would pass with any text in
  // it; the length check makes a change to the preset show.
  ASSERT_EQ(preset.size(), 81u);
  const StartupCase cases[] = {
      {"  tmux  ", true, "tmux" + preset},
      {"\u00a0\u3000tmux\u2003", true, "tmux" + preset},  // Unicode white space, not only ASCII
      {"tmux new -A -s main", true, "tmux new -A -s main" + preset},
      {"tmux", false, "tmux"},
      {"tmuxa", true, "tmuxa"},
      {"tmux\tnew", true, "tmux\tnew"},
      {"TMUX", true, "TMUX"},
      {" htop ", true, "htop"},
      {" \t\r\n ", true, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(startup_command(c.startup, c.preset), c.line) << c.startup;
}

TEST_F(SshTerminal, FirstKeyIsAnnouncedOnceAndTheTerminalFollowsResize) {
  auto p = params();
  p["cols"] = 100;
  p["rows"] = 30;
  const auto id = open(p);
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(id.size(), 36u);
  EXPECT_TRUE(manager->contains(id));

  // Read without waiting: the announcement must have been emitted by the time open() returns. Its
  // payload is compared as text, so field order and spacing count as well.
  auto others = app->others();
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].name, "ssh-first-key");
  EXPECT_EQ(others[0].payload, "{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(sshd().port()) +
                                   ",\"fingerprint\":\"" + sshd().host_key_fingerprint("ed25519") + "\"}");

  // stty prints rows before columns, so 100 columns by 30 rows reads "30 100". resize_terminal
  // takes the columns first, and 120, 40 then reads "40 120".
  send(id, "stty size\n");
  EXPECT_TRUE(app->wait_for_output(id, "30 100")) << app->output(id);
  ASSERT_TRUE(testing::await_result(session::resize_terminal(app, manager, id, 120, 40)));
  send(id, "stty size\n");
  EXPECT_TRUE(app->wait_for_output(id, "40 120")) << app->output(id);

  // The key is known now: a second session announces nothing.
  const auto second = open(params());
  EXPECT_EQ(app->others().size(), 1u);

  for (const auto& s : {id, second}) {
    ASSERT_TRUE(testing::await_result(session::close_session(app, manager, s)));
    ASSERT_TRUE(app->wait_closed(s));
    EXPECT_EQ(app->closed(s), std::vector<std::string>{"disconnected"});
  }
  // Polled, because the closed event does not promise that the registry has already dropped the
  // entry.
  EXPECT_TRUE(app->wait([&] { return manager->size() == 0; }));
}

TEST_F(SshTerminal, StartupLineRunsInTheNewShell) {
  auto p = params();
  // The terminal echoes the typed line with the arithmetic unexpanded, so "started-42" can only
  // come from the shell running it. The no-break space has to be trimmed, or the shell would take
  // it as part of the command name.
  p["startup"] = " \u00a0echo started-$((6*7)) ";
  const auto id = open(p);
  EXPECT_TRUE(app->wait_for_output(id, "started-42")) << app->output(id);
  disconnect(id);
  EXPECT_TRUE(app->wait_closed(id));
}

// tmux runs on this machine behind the loopback sshd; the pane writes its mouse option to a file of the test.
TEST_F(SshTerminal, TmuxStartupWithAndWithoutThePreset) {
  for (const bool preset : {true, false}) {
    SCOPED_TRACE(preset);
    testing::TempDir dir;
    // A socket name per process and per round gives each its own tmux server, so kill-server below
    // cannot reach a tmux that belongs to someone else.
    const std::string socket = "korvtest-" + std::to_string(::getpid()) + (preset ? "-p" : "-n");
    const auto report = dir / "mouse";
    auto p = params();
    p["startup"] = "  tmux -L " + socket + " new-session ";
    p["applyKorvPreset"] = preset;
    const auto id = open(p);
    // The condition types the command again on each poll, since keys sent before the pane's shell
    // is ready may have no effect. It may send and sleep because wait() calls it without holding
    // its lock.
    const bool reported = app->wait(
        [&] {
      if (std::filesystem::exists(report) && !testing::read_file(report).empty()) return true;
      // Written aside and renamed, so a later repetition never leaves the file empty.
      send(id, "tmux show-options -g mouse > " + report.string() + ".new && mv " + report.string() + ".new " +
                   report.string() + "\n");
      std::this_thread::sleep_for(300ms);
      return false;
        },
        15s);
    // Comes before the assertion, which leaves the test on failure and would otherwise leave the
    // tmux server running.
    std::system(("tmux -L " + socket + " kill-server 2>/dev/null").c_str());
    ASSERT_TRUE(reported) << app->output(id);
    EXPECT_EQ(testing::read_file(report), preset ? "mouse on\n" : "mouse off\n");
    disconnect(id);
    EXPECT_TRUE(app->wait_closed(id));
  }
}

TEST_F(SshTerminal, ExitEndsWithEofAndRemovesTheEntry) {
  const auto id = open(params());
  send(id, "exit\n");
  ASSERT_TRUE(app->wait_closed(id));
  EXPECT_EQ(app->closed(id), std::vector<std::string>{"eof"});
  // The send below has to meet a registry without the entry, so the removal is waited for first.
  EXPECT_TRUE(app->wait([&] { return !manager->contains(id); }));
  EXPECT_EQ(manager->send(id, {'x'}).error(), "no such session");
}

TEST_F(SshTerminal, KilledServerSessionEndsWithClosed) {
  const auto id = open(params());
  // The shell's parent is the sshd process serving this session. SIGKILL gives it no chance to end
  // the channel in order, hence "closed" where a plain exit gives "eof".
  send(id, "echo PID=$PPID\n");
  // The first "PID=<digits>"; the echoed command line ("PID=$PPID") has none. (No std::regex: at -O1 under the
  // sanitizers it trips a false GCC 12 -Wmaybe-uninitialized inside libstdc++.)
  const auto pid_in = [](const std::string& out) -> std::optional<int> {
    for (auto at = out.find("PID="); at != std::string::npos; at = out.find("PID=", at + 1)) {
      auto end = at + 4;
      while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
      // In "PID=$PPID" no digit follows, end stays at at + 4 and the search moves on; "PID=4321"
      // puts end four further and yields 4321.
      if (end > at + 4) return std::stoi(out.substr(at + 4, end - at - 4));
    }
    return std::nullopt;
  };
  ASSERT_TRUE(app->wait([&] { return pid_in(app->output(id)).has_value(); })) << app->output(id);
  ASSERT_EQ(::kill(*pid_in(app->output(id)), SIGKILL), 0);
  ASSERT_TRUE(app->wait_closed(id));
  EXPECT_EQ(app->closed(id), std::vector<std::string>{"closed"});
  EXPECT_TRUE(app->wait([&] { return !manager->contains(id); }));
}

// The link goes silent after the login; with small keep-alive limits the session ends once, as "closed".
TEST_F(SshTerminal, DeadLinkEndsOnceThroughKeepAlives) {
  const auto saved = connect_limits();
  auto limits = saved;
  // Three unanswered keep-alives at 200 ms make roughly 0.6 s, well inside the 10 s wait below.
  limits.keepalive_interval = 200ms;
  limits.keepalive_max = 3;
  set_connect_limits(limits);
  const auto id = open(params());
  // The limits are shared by the whole process, so they go back at once. The test relies on the
  // session having taken its own values while it connected.
  set_connect_limits(saved);
  send(id, "echo up\n");
  ASSERT_TRUE(app->wait_for_output(id, "up\r\n"));
  sshd().stall_links();
  ASSERT_TRUE(app->wait_closed(id, 10s));
  EXPECT_TRUE(app->wait([&] { return !manager->contains(id); }, 2s));
  // Leaves time for a second closed event, which would make the one-element comparison below fail.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(app->closed(id), std::vector<std::string>{"closed"});
}

// Without a pseudo-terminal the server's standard error travels apart from the output; it is shown all the same.
TEST(SshTerminalNoTty, RefusedTerminalStillOpensAndStandardErrorIsShown) {
  testing::TempDir config_home;
  testing::ScopedEnv config_env{"XDG_CONFIG_HOME", config_home.path().string()};
  testing::SshdOptions options;
  options.extra_config = {"Match all", "PermitTTY no"};  // the first value of a keyword wins, a Match overrides it
  testing::TestSshd server(options);
  server.authorize(testing::test_keys().openssh("ed25519", false).public_line);
  auto app = std::make_shared<terminal_test::TerminalEvents>();
  // The recorder is not linked to this manager, so nothing is acknowledged; the few bytes printed
  // here stay far below the amount at which reading stops.
  auto manager = std::make_shared<session::SessionManager>();
  const nlohmann::json p = {{"host", server.host()},
                            {"port", server.port()},
                            {"user", "root"},
                            {"auth", "key"},
                            {"keyPath", testing::test_keys().openssh("ed25519", false).path.string()},
                            {"startup", "echo to-out; echo to-err >&2"}};
  auto r = testing::await_result(ssh_connect(app, manager, p));
  ASSERT_TRUE(r) << r.error();
  const auto id = r->get<std::string>();
  // A bare "\n", since no terminal is there to turn it into "\r\n".
  EXPECT_TRUE(app->wait_for_output(id, "to-out\n")) << app->output(id);
  EXPECT_TRUE(app->wait_for_output(id, "to-err\n")) << app->output(id);
  manager->close(id);
  EXPECT_TRUE(app->wait_closed(id));
}

TEST_F(SshTerminal, TenSessionsAtOnceKeepTheirOwnOutput) {
  constexpr int kSessions = 10;
  std::vector<std::future<Outcome>> opening;
  // launch::async gives each login its own thread, so they overlap. If an assertion below ends the
  // test early, the remaining futures wait in their destructors, and no login outlives the fixture
  // it uses.
  for (int i = 0; i < kSessions; ++i)
    opening.push_back(std::async(std::launch::async, [&] { return connect(params()); }));
  std::vector<std::string> ids;
  for (auto& f : opening) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error();
    ids.push_back(r->get<std::string>());
  }
  // The sum keeps the echoed line from matching: for i = 3 it shows "$((1000+3))", and only the
  // shell's answer holds "marker-1003".
  for (int i = 0; i < kSessions; ++i) send(ids[i], "echo marker-$((1000+" + std::to_string(i) + "))\n");
  for (int i = 0; i < kSessions; ++i) {
    // Ten interactive shells starting at once are slow on a busy machine.
    EXPECT_TRUE(app->wait_for_output(ids[i], "marker-" + std::to_string(1000 + i) + "\r\n", 60s))
        << app->output(ids[i]);
  }
  for (int i = 0; i < kSessions; ++i) {
    const auto out = app->output(ids[i]);
    for (int j = 0; j < kSessions; ++j) {
      if (j != i) {
        EXPECT_EQ(out.find("marker-" + std::to_string(1000 + j)), std::string::npos) << i << " has " << j;
      }
    }
    disconnect(ids[i]);
  }
  for (const auto& id : ids) EXPECT_TRUE(app->wait_closed(id));
}

// A paste far larger than both channel windows into a program that echoes it all back.
TEST_F(SshTerminal, LargePasteIntoCatComesBackWhole) {
  const auto id = open(params());
  // Raw mode passes the bytes through untranslated, and with echo off only cat's copy comes back.
  // The quotes inside READY vanish in the shell, so the echoed command line does not match the
  // wait below.
  send(id, "stty raw -echo; echo RE''ADY; cat\n");
  ASSERT_TRUE(app->wait_for_output(id, "READY")) << app->output(id);
  std::this_thread::sleep_for(200ms);  // cat is reading
  // What came before the paste, such as the prompt and the echoed command, is left out of the
  // comparison.
  const std::size_t start = app->output(id).size();

  std::string paste;
  paste.reserve(10 << 20);
  // Numbered lines make a lost, repeated or swapped block visible. The last line is cut so that
  // the paste is exactly 10 MiB, which goes out in 160 sends of 64 KiB.
  for (std::size_t line = 0; paste.size() < (10u << 20); ++line) {
    paste += "line " + std::to_string(line) + " abcdefghijklmnopqrstuvwxyz0123456789\n";
  }
  paste.resize(10u << 20);
  for (std::size_t off = 0; off < paste.size(); off += 64 * 1024) send(id, paste.substr(off, 64 * 1024));

  const bool whole = app->wait([&] { return app->output_size(id) >= start + paste.size(); }, 60s);
  EXPECT_TRUE(whole) << "got " << app->output_size(id) - start << " of " << paste.size();
  // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both texts on failure.
  EXPECT_TRUE(app->output(id).substr(start, paste.size()) == paste);
  disconnect(id);
  EXPECT_TRUE(app->wait_closed(id));
}

// A page that is behind holds the channel unread (the server is held back by the window), and nothing is lost.
TEST_F(SshTerminal, UnacknowledgedOutputStopsReadingUntilAcknowledgedOrReleased) {
  // kHigh is the unacknowledged amount at which reading is expected to stop. kFlood must equal the
  // count given to head below; at more than five times kHigh, the flood cannot be through before
  // the first stall.
  constexpr std::size_t kHigh = 1u << 20, kFlood = 6'000'000;
  app->hold_acknowledgements(true);
  const auto id = open(params());
  // Letters Z, which the typed line itself does not contain, then the end of the shell.
  send(id, "head -c 6000000 /dev/zero | tr '\\0' '\\132'; exit\n");
  // Output counts as stalled when two readings 300 ms apart agree and have reached at_least. After
  // 30 s it gives 0, which fails the assertion that follows each call.
  const auto stalled = [&](std::size_t at_least) -> std::size_t {
    std::size_t last = 0;
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(300ms);
      const std::size_t now = app->output_size(id);
      if (now >= at_least && now == last) return now;
      last = now;
    }
    return 0;
  };
  const std::size_t first = stalled(kHigh);
  ASSERT_GE(first, kHigh);
  EXPECT_LT(first, kHigh + 32768);  // one channel message past the mark at most
  EXPECT_TRUE(app->closed(id).empty());

  manager->release_output();  // a page load
  const std::size_t second = stalled(first + kHigh);
  ASSERT_GE(second, first + kHigh);

  // A page that keeps up from here on.
  std::size_t acked = 0;
  // The recorder still holds its acknowledgements back, so the test reports the bytes itself: all
  // of them up to the stall, then only the growth. From 2097152 to 2129920, for example, it
  // acknowledges 32768.
  manager->acknowledge(id, second);
  acked = second;
  for (auto end = std::chrono::steady_clock::now() + 60s;
       app->closed(id).empty() && std::chrono::steady_clock::now() < end;) {
    const std::size_t got = app->output_size(id);
    manager->acknowledge(id, got - acked);
    acked = got;
    std::this_thread::sleep_for(5ms);
  }
  const std::string out = app->output(id);
  // Counting the letter leaves out the prompt and the echoed command, which share the same output.
  EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), 'Z')), kFlood);
  EXPECT_EQ(app->closed(id), std::vector<std::string>{"eof"});
}

TEST_F(SshTerminal, RefusedParamsAndFailedLoginsReplyTheirTexts) {
  // The missing field is reported before any connection is tried, so the host need not exist.
  auto r = connect(nlohmann::json{{"host", "h"}, {"user", "u"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `params` for command `ssh_connect`: missing field `auth`");

  auto p = params();
  p["auth"] = "password";
  p["user"] = "nobody-here";
  r = connect(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "authentication failed (password)");
  // Checked without waiting: a refused login must leave no entry by the time its reply arrives.
  EXPECT_EQ(manager->size(), 0u);
}

}  // namespace
}  // namespace korvalin::ssh
