// Local shells on real pseudo-terminals, driven through the dispatcher as the window drives them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "local/local_session.hpp"
#include "platform/pty.hpp"
#include "session/output_flow.hpp"
#include "session_harness.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace korvalin {
namespace {

using namespace std::chrono_literals;

// Sets a signal's disposition for the lifetime of the object.
class ScopedSignal {
 public:
  ScopedSignal(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig_, &sa, &old_);
  }
  ~ScopedSignal() { sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_ {};
};

class LocalShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shells read their start-up files from a home of their own.
    home_env_.emplace("HOME", home_.path().string());
    hist_env_.emplace("HISTFILE", (home_ / ".history").string());
    local::set_close_grace(300ms);
    // Nothing here acknowledges output, so only the flow tests may meet a mark: their output of tens of thousands
    // of lines stays clear of the byte marks, and the line marks are lifted here.
    session::OutputFlow::set_default_marks(
        {session::FlowMarks{}.high, session::FlowMarks{}.low, UINT64_MAX, UINT64_MAX});
  }

  void TearDown() override {
    for (const auto& id : opened_) {
      if (driver_.reasons(id).empty()) {
        driver_.disconnect(id);
        driver_.wait_closed(id);
      }
      EXPECT_LE(driver_.reasons(id).size(), 1u) << id;
      EXPECT_TRUE(testing::closed_comes_last(driver_.events(), id)) << id;
    }
    for (int pid : stray_pids_) ::kill(pid, SIGKILL);
    local::set_close_grace(2000ms);
    session::OutputFlow::set_default_marks({});
  }

  std::string open(const std::string& params) {
    std::string error;
    auto id = driver_.connect(params, &error);
    EXPECT_TRUE(id) << error;
    if (!id) return {};
    opened_.push_back(*id);
    return *id;
  }

  // Runs `command` in the shell and gives the number it prints after `tag`; the arithmetic keeps the typed echo
  // from matching.
  std::optional<int> ask(const std::string& id, const std::string& tag, const std::string& expr) {
    EXPECT_EQ(driver_.type(id, "echo " + tag + expr + "\r"), "");
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (auto n = testing::number_after(driver_.output(id), tag)) return n;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // The first process named `name` in the session of `sid`, once it runs.
  std::optional<int> program_in_session(int sid, const std::string& name) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      for (int pid : platform::live_session_members(sid)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string comm_name;
        if (std::getline(comm, comm_name) && comm_name == name) return pid;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  testing::TempDir home_;
  std::optional<testing::ScopedEnv> home_env_, hist_env_;
  testing::SessionDriver driver_{testing::make_app_core()};
  std::vector<std::string> opened_;
  std::vector<int> stray_pids_;
};

TEST_F(LocalShell, TerminalSizeDefaultsTo80x24AndFollowsResize) {
  const auto id = open("{}");
  ASSERT_EQ(driver_.type(id, "stty size\r"), "");
  EXPECT_TRUE(driver_.wait_output(id, "24 80\r\n")) << driver_.output(id);
  ASSERT_EQ(driver_.resize(id, 100, 40), "");
  ASSERT_EQ(driver_.type(id, "stty size\r"), "");
  EXPECT_TRUE(driver_.wait_output(id, "40 100\r\n")) << driver_.output(id);
}

TEST_F(LocalShell, SizesWrapAt16Bits) {
  const auto id = open(R"({"shell":"/bin/bash","cols":65616,"rows":30})");
  ASSERT_EQ(driver_.type(id, "stty size\r"), "");
  EXPECT_TRUE(driver_.wait_output(id, "30 80\r\n")) << driver_.output(id);
  // 65,536 columns ask for width 0: the session carries on.
  ASSERT_EQ(driver_.resize(id, 65536, 65561), "");
  ASSERT_EQ(driver_.type(id, "stty size\r"), "");
  EXPECT_TRUE(driver_.wait_output(id, "25 0\r\n")) << driver_.output(id);
}

TEST_F(LocalShell, StartupLineRunsAndTermIsSet) {
  testing::ScopedEnv term("TERM", std::string("dumb"));
  const auto id = open(R"({"shell":"/bin/bash","startup":"echo STARTUP$((40+2)) TERM=$TERM."})");
  EXPECT_TRUE(driver_.wait_output(id, "STARTUP42 TERM=xterm-256color.")) << driver_.output(id);
}

TEST_F(LocalShell, ExitEndsWithOneEofAndRemovesTheEntry) {
  const auto id = open(R"({"shell":"/bin/bash"})");
  ASSERT_EQ(driver_.type(id, "echo BYE$((1+1)); exit\r"), "");
  ASSERT_TRUE(driver_.wait_closed(id));
  EXPECT_TRUE(driver_.wait_unregistered(id));
  EXPECT_NE(driver_.output(id).find("BYE2"), std::string::npos);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(driver_.reasons(id), std::vector<std::string>{"eof"});
  // After the end the entry is gone: the session commands say so.
  EXPECT_EQ(driver_.type(id, "x"), "no such session");
  EXPECT_EQ(driver_.disconnect(id), "");
}

TEST_F(LocalShell, AShellThatEndsAtOnceStillRepliesItsIdThenEof) {
  const auto id = open(R"({"shell":"true"})");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(driver_.wait_closed(id));
  EXPECT_TRUE(driver_.wait_unregistered(id));
  EXPECT_EQ(driver_.reasons(id), std::vector<std::string>{"eof"});
}

class LocalShellKinds : public LocalShell, public ::testing::WithParamInterface<const char*> {};

TEST_P(LocalShellKinds, DisconnectWithABackgroundJobEndsOnceAndLeavesNoProcess) {
  const auto id = open(Json{{"shell", GetParam()}}.dump());
  const auto shell_pid = ask(id, "SH=", "$$");
  ASSERT_TRUE(shell_pid) << driver_.output(id);
  ASSERT_EQ(driver_.type(id, "sleep 999 &\r"), "");
  const auto job_pid = ask(id, "JOB=", "$!");
  ASSERT_TRUE(job_pid) << driver_.output(id);
  stray_pids_.push_back(*job_pid);
  ASSERT_TRUE(testing::process_alive(*job_pid));

  EXPECT_EQ(driver_.disconnect(id), "");
  ASSERT_TRUE(driver_.wait_closed(id, 5s));
  EXPECT_TRUE(driver_.wait_unregistered(id));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(driver_.reasons(id), std::vector<std::string>{"disconnected"});
  EXPECT_TRUE(testing::wait_process_gone(*job_pid)) << "the background job survived";
  EXPECT_TRUE(testing::wait_process_gone(*shell_pid)) << "the shell survived";
}

TEST_P(LocalShellKinds, ExitWithABackgroundJobStillEndsWithEof) {
  const auto id = open(Json{{"shell", GetParam()}}.dump());
  ASSERT_EQ(driver_.type(id, "sleep 999 &\r"), "");
  const auto job_pid = ask(id, "JOB=", "$!");
  ASSERT_TRUE(job_pid) << driver_.output(id);
  stray_pids_.push_back(*job_pid);

  // Output still in the terminal when the shell ends is delivered before the end.
  ASSERT_EQ(driver_.type(id, "seq 1 20000; exit\r"), "");
  ASSERT_TRUE(driver_.wait_closed(id, 5s)) << driver_.output(id);
  EXPECT_EQ(driver_.reasons(id), std::vector<std::string>{"eof"});
  std::string expected;
  for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\r\n";
  EXPECT_NE(driver_.output(id).find(expected), std::string::npos);
  EXPECT_TRUE(driver_.wait_unregistered(id));
}

INSTANTIATE_TEST_SUITE_P(Shells, LocalShellKinds, ::testing::Values("/bin/bash", "/bin/sh"));

// A process that left the session keeps the terminal open and is not ours to kill: the session still ends.
TEST_F(LocalShell, DisconnectEndsWhileAProcessOutsideTheSessionHoldsTheTerminal) {
  const auto id = open(R"({"shell":"/bin/bash"})");
  ASSERT_EQ(driver_.type(id, "setsid sh -c 'echo ESC=$$; exec sleep 999' &\r"), "");
  std::optional<int> escaped;
  for (auto end = std::chrono::steady_clock::now() + 10s; !escaped && std::chrono::steady_clock::now() < end;) {
    escaped = testing::number_after(driver_.output(id), "ESC=");
    if (!escaped) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(escaped) << driver_.output(id);
  stray_pids_.push_back(*escaped);

  EXPECT_EQ(driver_.disconnect(id), "");
  ASSERT_TRUE(driver_.wait_closed(id, 5s));
  EXPECT_EQ(driver_.reasons(id), std::vector<std::string>{"disconnected"});
  EXPECT_TRUE(driver_.wait_unregistered(id));
  EXPECT_TRUE(testing::process_alive(*escaped));
}

TEST_F(LocalShell, DisconnectKillsAShellAndJobThatIgnoreHangupAfterTheGrace) {
  const auto id = open(R"({"shell":"/bin/bash"})");
  // The ignored hang-up is inherited by the job, which only the kill of the whole session ends.
  ASSERT_EQ(driver_.type(id, "trap '' HUP; sleep 999 &\r"), "");
  const auto job_pid = ask(id, "JOB=", "$!");
  ASSERT_TRUE(job_pid);
  stray_pids_.push_back(*job_pid);
  const auto shell_pid = ask(id, "SH=", "$$");
  ASSERT_TRUE(shell_pid);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(driver_.disconnect(id), "");
  ASSERT_TRUE(driver_.wait_closed(id, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);  // it got its grace
  EXPECT_EQ(driver_.reasons(id), std::vector<std::string>{"disconnected"});
  EXPECT_TRUE(testing::wait_process_gone(*shell_pid));
  EXPECT_TRUE(testing::wait_process_gone(*job_pid));
}

TEST_F(LocalShell, CtrlCInterruptsTheForegroundProgram) {
  // The shell must not inherit an ignored SIGINT, nor the blocked signals of the thread that starts it.
  ScopedSignal ignore_int(SIGINT, SIG_IGN);
  const auto id = open(R"({"shell":"/bin/bash"})");
  const auto shell_pid = ask(id, "SH=", "$$");
  ASSERT_TRUE(shell_pid);
  ASSERT_EQ(driver_.type(id, "sleep 100\r"), "");
  // Wait until the sleep runs, so the interrupt reaches it and not the line editor.
  const auto sleeper = program_in_session(*shell_pid, "sleep");
  ASSERT_TRUE(sleeper);
  stray_pids_.push_back(*sleeper);
  ASSERT_EQ(driver_.type(id, "\x03"), "");
  EXPECT_TRUE(testing::wait_process_gone(*sleeper, 5s));
  ASSERT_EQ(driver_.type(id, "echo INT$((2+3))\r"), "");
  EXPECT_TRUE(driver_.wait_output(id, "INT5", 5s)) << driver_.output(id);
}

// Input that the terminal cannot take (the foreground program reads none) must not hold up the end of the tab.
TEST_F(LocalShell, DisconnectIsNotHeldUpByInputTheShellDoesNotRead) {
  const auto id = open(R"({"shell":"/bin/bash"})");
  const auto shell_pid = ask(id, "SH=", "$$");
  ASSERT_TRUE(shell_pid);
  ASSERT_EQ(driver_.type(id, "sleep 100\r"), "");
  const auto sleeper = program_in_session(*shell_pid, "sleep");
  ASSERT_TRUE(sleeper);
  stray_pids_.push_back(*sleeper);
  std::string paste;
  for (int i = 0; i < 100000; ++i) paste += "echo never\n";
  ASSERT_EQ(driver_.type(id, paste), "");
  ASSERT_EQ(driver_.resize(id, 90, 30), "");
  EXPECT_EQ(driver_.disconnect(id), "");
  ASSERT_TRUE(driver_.wait_closed(id, 5s));
  EXPECT_EQ(driver_.reasons(id), std::vector<std::string>{"disconnected"});
  EXPECT_TRUE(testing::wait_process_gone(*sleeper));
}

TEST_F(LocalShell, OutputArrivesWholeInOrderInBlocksOfAtMost8192Bytes) {
  const auto id = open(R"({"shell":"/bin/sh","startup":"seq 1 30000"})");
  std::string expected;
  for (int i = 1; i <= 30000; ++i) expected += std::to_string(i) + "\r\n";
  ASSERT_TRUE(driver_.wait_output(id, "\r\n30000\r\n"));
  EXPECT_NE(driver_.output(id).find(expected), std::string::npos);
  for (std::size_t n : testing::block_sizes(driver_.events(), id)) {
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, 8192u);
  }
}

TEST_F(LocalShell, WorkingFolderFallsBackToHome) {
  testing::TempDir other;
  std::ofstream(other / "file") << "x";
  const std::string home = home_.path().string();
  const std::vector<std::pair<Json, std::string>> cases{
      {Json(other.path().string()), other.path().string()},
      {Json((other / "file").string()), home},
      {Json((other / "missing").string()), home},
      {Json(""), home},
      {Json(nullptr), home},
  };
  for (const auto& [cwd, expected] : cases) {
    const auto id = open(Json{{"shell", "/bin/sh"}, {"cwd", cwd}, {"startup", "echo CWD=$(pwd)."}}.dump());
    EXPECT_TRUE(driver_.wait_output(id, "CWD=" + expected + ".")) << cwd << "\n" << driver_.output(id);
  }
}

struct SpawnFailure {
  const char* params;
  const char* error;
};

class LocalShellSpawnFailure : public LocalShell, public ::testing::WithParamInterface<SpawnFailure> {};

TEST_P(LocalShellSpawnFailure, NamesTheProgramAndRegistersNothing) {
  std::string error;
  EXPECT_FALSE(driver_.connect(GetParam().params, &error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_EQ(driver_.manager().size(), 0u);
  EXPECT_TRUE(driver_.events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalShellSpawnFailure,
    ::testing::Values(
        SpawnFailure{R"({"shell":"/nonexistent/korvalin-shell"})",
                     "spawn '/nonexistent/korvalin-shell' failed: No such file or directory (os error 2)"},
        SpawnFailure{R"({"shell":""})", "spawn '' failed: No such file or directory (os error 2)"},
        // A name with blanks is one program name: nothing is split off as arguments.
        SpawnFailure{R"({"shell":"sh -c true"})", "spawn 'sh -c true' failed: No such file or directory (os error 2)"},
        SpawnFailure{R"({"shell":"/tmp"})", "spawn '/tmp' failed: Permission denied (os error 13)"}));

TEST_F(LocalShell, TwentySessionsAtOnceKeepTheirOutputApart) {
  constexpr int kSessions = 20;
  std::vector<std::string> ids(kSessions);
  {
    std::vector<std::thread> openers;
    for (int i = 0; i < kSessions; ++i)
      openers.emplace_back([&, i] { ids[i] = driver_.connect(R"({"shell":"/bin/bash"})").value_or(""); });
    for (auto& t : openers) t.join();
  }
  for (const auto& id : ids) {
    ASSERT_FALSE(id.empty());
    opened_.push_back(id);
  }
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), static_cast<std::size_t>(kSessions));
  auto marker = [](int i) { return "MARK" + std::to_string(1000 + i) + "END"; };
  for (int i = 0; i < kSessions; ++i)
    ASSERT_EQ(driver_.type(ids[i], "echo MARK$((1000+" + std::to_string(i) + "))END\r"), "");
  for (int i = 0; i < kSessions; ++i) {
    EXPECT_TRUE(driver_.wait_output(ids[i], marker(i))) << i;
    const std::string out = driver_.output(ids[i]);
    for (int j = 0; j < kSessions; ++j) {
      if (j != i) {
        EXPECT_EQ(out.find(marker(j)), std::string::npos) << i << " saw " << j;
      }
    }
  }
  for (const auto& id : ids) EXPECT_EQ(driver_.disconnect(id), "");
  for (const auto& id : ids) {
    EXPECT_TRUE(driver_.wait_closed(id));
    EXPECT_EQ(driver_.reasons(id), std::vector<std::string>{"disconnected"});
  }
  EXPECT_EQ(driver_.manager().size(), 0u);
}

}  // namespace
}  // namespace korvalin

namespace korvalin {
namespace {

// Output flow control: a page that has not taken the output yet holds the shell back, without losing a byte.
class LocalShellFlow : public LocalShell {
 protected:
  void SetUp() override {
    LocalShell::SetUp();
    session::OutputFlow::set_default_marks({});
  }

  static constexpr std::size_t kHigh = 1u << 20;
  static constexpr std::size_t kFlood = 3'000'000;
  // Writes kFlood letters Z (a letter the typed line itself does not contain), then ends the shell.
  static constexpr const char* kFloodLine = "head -c 3000000 /dev/zero | tr '\\0' '\\132'; exit\r";

  std::string acknowledge(const std::string& id, std::size_t bytes) {
    const auto r = testing::dispatch(driver_.app(), "session_ack", Json{{"sessionId", id}, {"bytes", bytes}}.dump());
    return r.reply.ok ? r.reply.json : r.reply.error;
  }

  // Waits until the output has passed `at_least` and then stands still; gives its size.
  std::size_t wait_stalled(const std::string& id, std::size_t at_least) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::size_t last = 0;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(300ms);
      const std::size_t now = driver_.output(id).size();
      if (now >= at_least && now == last) return now;
      last = now;
    }
    return 0;
  }

  // Acknowledges everything that arrives, as a page that keeps up, until the session ends.
  void keep_up_until_closed(const std::string& id, std::size_t acknowledged) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (driver_.reasons(id).empty() && std::chrono::steady_clock::now() < end) {
      const std::size_t got = driver_.output(id).size();
      if (got > acknowledged) {
        EXPECT_EQ(acknowledge(id, got - acknowledged), "null");
      }
      acknowledged = got;
      std::this_thread::sleep_for(10ms);
    }
  }
};

TEST_F(LocalShellFlow, UnacknowledgedOutputStopsReadingThenEverythingArrivesBeforeTheEnd) {
  const auto id = open(R"({"shell":"/bin/sh"})");
  ASSERT_EQ(driver_.type(id, kFloodLine), "");
  const std::size_t stalled = wait_stalled(id, kHigh);
  ASSERT_GE(stalled, kHigh);
  EXPECT_LT(stalled, kHigh + 8192);  // the read that crossed the mark was the last one
  EXPECT_TRUE(driver_.reasons(id).empty());

  keep_up_until_closed(id, 0);
  const std::string out = driver_.output(id);
  EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), 'Z')), kFlood);
  EXPECT_EQ(driver_.reasons(id), std::vector<std::string>{"eof"});
}

// Short lines stop the reading long before a megabyte: the page's drawing time grows with lines.
TEST_F(LocalShellFlow, UnacknowledgedLinesStopReadingBelowTheByteMark) {
  constexpr std::size_t kLines = session::FlowMarks{}.high_lines, kYes = 100'000;
  const auto id = open(R"({"shell":"/bin/sh"})");
  ASSERT_EQ(driver_.type(id, "yes | head -n 100000; exit\r"), "");
  const auto feeds = [&] {
    const std::string out = driver_.output(id);
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  };
  ASSERT_GT(wait_stalled(id, 1), 0u);
  EXPECT_GE(feeds(), kLines);
  EXPECT_LT(feeds(), kLines + 8192 / 3 + 4);  // one read of "y\r\n" past the mark, and the typed line
  EXPECT_LT(driver_.output(id).size(), kHigh / 8);

  keep_up_until_closed(id, 0);
  const std::string out = driver_.output(id);
  std::size_t yes = 0;
  for (auto at = out.find("y\r\n"); at != std::string::npos; at = out.find("y\r\n", at + 3)) ++yes;
  EXPECT_EQ(yes, kYes);
  EXPECT_EQ(driver_.reasons(id), std::vector<std::string>{"eof"});
}

TEST_F(LocalShellFlow, APageLoadReleasesAPausedSessionAndDisconnectEndsOne) {
  const auto id = open(R"({"shell":"/bin/sh"})");
  ASSERT_EQ(driver_.type(id, kFloodLine), "");
  const std::size_t stalled = wait_stalled(id, kHigh);
  ASSERT_GE(stalled, kHigh);

  driver_.manager().release_output();  // what the window does when a page loads
  const std::size_t again = wait_stalled(id, stalled + kHigh);
  EXPECT_GE(again, stalled + kHigh);  // read on to the high mark once more, then held again

  EXPECT_EQ(driver_.disconnect(id), "");
  ASSERT_TRUE(driver_.wait_closed(id));
  EXPECT_EQ(driver_.reasons(id), std::vector<std::string>{"disconnected"});
  EXPECT_EQ(acknowledge(id, 1), "null");  // an ended session
}

}  // namespace
}  // namespace korvalin
