#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "platform/pty.hpp"
#include "util/sys_error.hpp"

namespace korvalin::platform {
namespace {

struct ProcStat {
  char state = '?';
  int pgrp = -1;
  int session = -1;
};

std::optional<ProcStat> read_proc_stat(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buf[1024];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // "pid (comm) state ppid pgrp session …": comm may hold anything, so parse after its last ')'.
  const std::string text(buf, static_cast<std::size_t>(n));
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcStat st;
  int ppid = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %d %d %d", &st.state, &ppid, &st.pgrp, &st.session) != 4)
    return std::nullopt;
  return st;
}

std::vector<int> all_pids() {
  std::vector<int> pids;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return pids;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && pid > 0) pids.push_back(static_cast<int>(pid));
  }
  ::closedir(dir);
  return pids;
}

}  // namespace

std::vector<int> live_session_members(int sid) {
  std::vector<int> members;
  for (int pid : all_pids()) {
    const auto st = read_proc_stat(pid);
    if (st && st->session == sid && st->state != 'Z' && st->state != 'X') members.push_back(pid);
  }
  return members;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)), reaped_(other.reaped_) {}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || reaped_) return;
  // Nobody waits for this program any more; reap it whenever it ends so it never lingers as a zombie.
  try {
    std::thread([pid = pid_] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
  }
}

bool ChildProcess::has_exited(int timeout_ms) const {
  pollfd p{pidfd_.get(), POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

void ChildProcess::end_session(std::chrono::milliseconds grace) {
  // The program is not reaped yet, so its id (which is also its session's id) cannot have been reused.
  if (pid_ <= 0 || reaped_) return;
  const int sid = pid_;

  // What a terminal hang-up gives: every job of the session hears it, not only the program's own group, and a
  // stopped job is continued so it can act on it.
  std::set<int> groups{pid_};
  for (int pid : live_session_members(sid))
    if (const auto st = read_proc_stat(pid); st && st->pgrp > 0) groups.insert(st->pgrp);
  for (int g : groups) {
    ::kill(-g, SIGHUP);
    ::kill(-g, SIGCONT);
  }

  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    if (has_exited(0) && live_session_members(sid).empty()) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Wake at once when the program exits; look at the rest of the session every few milliseconds.
    has_exited(static_cast<int>(std::min<long long>(left.count(), 10)));
  }

  ::kill(-pid_, SIGKILL);
  // Jobs may still be forking while they are killed: sweep until nothing of the session is left, a bounded
  // number of times.
  for (int round = 0; round < 20; ++round) {
    const auto left = live_session_members(sid);
    if (left.empty()) return;
    for (int pid : left) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Result<int> ChildProcess::wait() {
  if (pid_ <= 0 || reaped_) return err("the program was waited for already");
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return err(last_os_error());
  }
  reaped_ = true;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace korvalin::platform
