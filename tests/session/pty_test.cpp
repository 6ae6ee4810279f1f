// The pseudo-terminal layer on its own: what the started program inherits, how exec failures read, and when the
// output ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "core/runtime.hpp"
#include "platform/pty.hpp"
#include "session_harness.hpp"
#include "support/dispatch.hpp"

namespace korvalin {
namespace {

using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::PtyPair;

// Starts `argv` on a fresh 80x24 terminal from a thread that blocks every signal, as the runtime's threads do.
struct Started {
  std::optional<PtyPair> pty;
  std::optional<ChildProcess> child;
  std::string error;
};

Started start(std::vector<std::string> argv) {
  Started s;
  std::thread([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    auto pty = platform::open_pty({80, 24});
    if (!pty) {
      s.error = pty.error();
      return;
    }
    platform::SpawnRequest req{std::move(argv), platform::environment_with("TERM", "xterm-256color"), std::nullopt};
    auto child = platform::spawn_on_pty(pty->slave, req);
    if (!child) {
      s.error = child.error();
      return;
    }
    s.child.emplace(std::move(*child));
    s.pty.emplace(std::move(*pty));
  }).join();
  return s;
}

// Everything the reader gives until the end of the output; the error text if a read fails.
std::string read_all(platform::PtyReader& reader, std::string* failure = nullptr) {
  std::string out;
  std::vector<std::uint8_t> buf(8192);
  for (;;) {
    auto n = reader.read(buf);
    if (!n) {
      if (failure) *failure = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf.begin(), buf.begin() + static_cast<long>(*n));
  }
}

// Lets go of our program side, as a session does once its shell runs.
void drop_slave(Started& s) {
  s.pty.emplace(PtyPair{std::move(s.pty->master), platform::PtySlave(platform::UniqueFd())});
}

TEST(PtySize, KeepsTheLow16Bits) {
  const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint16_t, std::uint16_t>> cases{
      {80, 24, 80, 24}, {65616, 24, 80, 24}, {65536, 65537, 0, 1}, {0, 0, 0, 0}, {4294967295u, 65535, 65535, 65535}};
  for (const auto& [cols, rows, want_cols, want_rows] : cases) {
    const auto size = platform::pty_size(cols, rows);
    EXPECT_EQ(size.cols, want_cols) << cols;
    EXPECT_EQ(size.rows, want_rows) << rows;
  }
}

struct SignalIgnored {
  explicit SignalIgnored(int sig) : sig(sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigaction(sig, &sa, &old);
  }
  ~SignalIgnored() { sigaction(sig, &old, nullptr); }
  int sig;
  struct sigaction old {};
};

TEST(Spawn, TheProgramStartsWithNoBlockedOrIgnoredSignal) {
  SignalIgnored intr(SIGINT), pipe(SIGPIPE), chld(SIGHUP);
  auto s = start({"cat", "/proc/self/status"});
  ASSERT_TRUE(s.child) << s.error;
  auto reader = s.pty->master.clone_reader(*s.child);
  ASSERT_TRUE(reader);
  drop_slave(s);
  const std::string status = read_all(*reader);
  EXPECT_NE(status.find("SigBlk:\t0000000000000000"), std::string::npos) << status;
  EXPECT_NE(status.find("SigIgn:\t0000000000000000"), std::string::npos) << status;
  EXPECT_EQ(s.child->wait().value(), 0);
}

TEST(Spawn, TheProgramInheritsNoOtherDescriptor) {
  // A descriptor without close-on-exec, as another library might leave one.
  platform::UniqueFd leaked(::fcntl(platform::UniqueFd(::open("/dev/null", O_RDONLY)).get(), F_DUPFD, 100));
  ASSERT_TRUE(leaked);
  auto s = start({"ls", "-1", "/proc/self/fd"});
  ASSERT_TRUE(s.child) << s.error;
  auto reader = s.pty->master.clone_reader(*s.child);
  ASSERT_TRUE(reader);
  drop_slave(s);
  // 0, 1, 2 and the folder that ls itself is listing.
  EXPECT_EQ(read_all(*reader), "0\r\n1\r\n2\r\n3\r\n");
  EXPECT_EQ(s.child->wait().value(), 0);
}

struct ExecCase {
  std::vector<std::string> argv;
  const char* error;
};

class SpawnFailure : public ::testing::TestWithParam<ExecCase> {};

TEST_P(SpawnFailure, ReadsAsTheSystemsText) {
  auto s = start(GetParam().argv);
  EXPECT_FALSE(s.child);
  EXPECT_EQ(s.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Table, SpawnFailure,
                         ::testing::Values(ExecCase{{"/nonexistent/program"}, "No such file or directory (os error 2)"},
                                           ExecCase{{""}, "No such file or directory (os error 2)"},
                                           ExecCase{{"korvalin-no-such-program"},
                                                    "No such file or directory (os error 2)"},
                                           ExecCase{{"/tmp"}, "Permission denied (os error 13)"}));

TEST(Spawn, WaitGivesTheExitStatusOnceTheRuntimeRuns) {
  // Nothing in the application may reap our children before we do (no ignored SIGCHLD, no foreign child watch).
  auto app = testing::make_app_core();
  (void)runtime();
  struct sigaction chld {};
  sigaction(SIGCHLD, nullptr, &chld);
  EXPECT_NE(chld.sa_handler, SIG_IGN);
  EXPECT_EQ(chld.sa_flags & SA_NOCLDWAIT, 0);

  for (auto [script, status] : {std::pair<const char*, int>{"exit 7", 7}, {"kill -KILL $$", 128 + SIGKILL}}) {
    auto s = start({"sh", "-c", script});
    ASSERT_TRUE(s.child) << s.error;
    auto st = s.child->wait();
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(*st, status) << script;
  }
}

TEST(PtyReader, AHungUpTerminalIsTheEndOfOutputNotAFailure) {
  // The program closes every terminal descriptor but lives on: reads then fail with EIO, which is the end.
  auto s = start({"sh", "-c", "echo hi; exec 0<&- 1>&- 2>&- sleep 30"});
  ASSERT_TRUE(s.child) << s.error;
  auto reader = s.pty->master.clone_reader(*s.child);
  ASSERT_TRUE(reader);
  drop_slave(s);
  std::string failure;
  EXPECT_EQ(read_all(*reader, &failure), "hi\r\n");
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(testing::process_alive(s.child->pid()));
  s.child->end_session(0ms);
  (void)s.child->wait();
}

TEST(PtyReader, WhatTheProgramWroteBeforeItExitedIsReadThoughAJobKeepsTheTerminal) {
  // One write that the terminal holds whole: nothing reads until the program has gone.
  auto s = start({"sh", "-c", "sleep 30 & printf '%03000d' 7"});
  ASSERT_TRUE(s.child) << s.error;
  auto reader = s.pty->master.clone_reader(*s.child);
  ASSERT_TRUE(reader);
  drop_slave(s);
  const int sid = s.child->pid();
  EXPECT_EQ(s.child->wait().value(), 0);
  EXPECT_EQ(read_all(*reader), std::string(2999, '0') + "7");
  for (int pid : platform::live_session_members(sid)) ::kill(pid, SIGKILL);
}

TEST(PtyReader, ReleasingTheControllingSideEndsABlockedRead) {
  auto s = start({"sleep", "30"});
  ASSERT_TRUE(s.child) << s.error;
  auto reader = s.pty->master.clone_reader(*s.child);
  ASSERT_TRUE(reader);
  std::atomic<bool> ended{false};
  std::thread t([&] {
    read_all(*reader);
    ended = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended);
  s.pty.reset();
  for (int i = 0; i < 200 && !ended; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended);
  s.child->end_session(0ms);
  t.join();
  (void)s.child->wait();
}

TEST(EndSession, HangsUpEveryJobAndKillsWhatIgnoresItAfterTheGrace) {
  {
    auto s = start({"sh", "-c", "sleep 30 & sleep 30"});
    ASSERT_TRUE(s.child) << s.error;
    const auto t0 = std::chrono::steady_clock::now();
    s.child->end_session(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);  // the hang-up was enough
    EXPECT_TRUE(platform::live_session_members(s.child->pid()).empty());
    EXPECT_EQ(s.child->wait().value(), 128 + SIGHUP);
  }
  {
    // A stopped job hears the hang-up too: it is continued, not left for the kill.
    auto s = start({"sh", "-c", "sleep 30 & kill -STOP $!; sleep 30"});
    ASSERT_TRUE(s.child) << s.error;
    std::this_thread::sleep_for(50ms);
    const auto t0 = std::chrono::steady_clock::now();
    s.child->end_session(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE(platform::live_session_members(s.child->pid()).empty());
    (void)s.child->wait();
  }
  {
    auto s = start({"sh", "-c", "trap '' HUP; sleep 30 & sleep 30"});
    ASSERT_TRUE(s.child) << s.error;
    std::this_thread::sleep_for(50ms);  // let the trap be set
    const auto t0 = std::chrono::steady_clock::now();
    s.child->end_session(200ms);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
    EXPECT_TRUE(testing::wait_process_gone(s.child->pid(), 2s));
    for (int pid : platform::live_session_members(s.child->pid())) EXPECT_TRUE(testing::wait_process_gone(pid, 2s));
    EXPECT_EQ(s.child->wait().value(), 128 + SIGKILL);
  }
}

}  // namespace
}  // namespace korvalin
