/*
 * Starts programs for the tests, either run to their end with the output collected or kept as a
 * background child that is stopped along with its object. Both ways go through spawn(), which
 * resolves the program, wires the three standard streams and builds the environment. A
 * ChildProcess owns its pid until running() or stop() has reaped it or a move hands it on. A
 * program that cannot be found or started throws, while a failing command in run_checked() becomes
 * a test failure and its output is still returned.
 */
#include "support/child_process.hpp"

#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace korvalin::testing {
namespace {

// Values in extra win: with PATH in it, the inherited "PATH=..." entry is skipped and the new one
// appended, so the name appears once. The lock covers the walk, as a change to the environment may
// move the array.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  const std::lock_guard lock(environment_mutex());
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto name = entry.substr(0, entry.find('='));
    if (!extra.count(name)) out.push_back(entry);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged. The
// null at the end is what exec expects.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A negative descriptor connects that stream to /dev/null. argv is a copy because its first
// element is replaced by the full path; posix_spawn does not search PATH.
pid_t spawn(std::vector<std::string> argv, int in_fd, int out_fd, int err_fd,
            const std::map<std::string, std::string>& env) {
  if (argv.empty()) throw std::runtime_error("empty argv");
  if (argv[0].find('/') == std::string::npos) argv[0] = find_program(argv[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int fds[3] = {in_fd, out_fd, err_fd};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    else posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Descriptors of the test process (sockets of other connections) must not leak into long-lived children.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A child inherits blocked and ignored signals. Clearing both lets the SIGTERM of stop() take
  // effect whatever the calling thread has set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Kept in a named variable, as env_c only points into it.
  auto env_strings = environment_with(env);
  auto env_c = c_strings(env_strings);
  auto argv_c = c_strings(argv);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, argv_c.data(), env_c.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

std::string find_program(const std::string& name) {
  std::string dirs = "/usr/bin:/bin";
  {
    // The value is copied under the lock, because a later change to the environment may invalidate
    // the pointer getenv gives.
    const std::lock_guard lock(environment_mutex());
    if (const char* path = std::getenv("PATH")) dirs = path;
  }
  // Searched last, as an ordinary user's PATH often lacks these folders.
  dirs += ":/usr/sbin:/sbin";
  std::size_t start = 0;
  // With "/usr/bin:/bin" the first colon is at 8, so the second folder starts at 9. The last one
  // ends at the string's size, which moves start past it and ends the loop.
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  throw std::runtime_error("program not found: " + name);
}

CommandOutput run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                          const std::optional<std::string>& stdin_text) {
  int out_pipe[2], in_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Output and errors share one pipe and arrive mixed. The parent then closes its copies of the
  // child's ends; with the write end still open, the read loop below would never see the end.
  const pid_t pid = spawn(argv, in_pipe[0], out_pipe[1], out_pipe[1], env);
  ::close(out_pipe[1]);
  ::close(in_pipe[0]);
  if (stdin_text) {
    std::size_t off = 0;
    while (off < stdin_text->size()) {
      const auto n = ::write(in_pipe[1], stdin_text->data() + off, stdin_text->size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  }
  ::close(in_pipe[1]);
  CommandOutput result;
  char buf[4096];
  for (;;) {
    const auto n = ::read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  int status = 0;
  // A signal can interrupt the wait, which is then repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and is reported as -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string run_checked(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  auto r = run_command(argv, env);
  if (r.status != 0) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    ADD_FAILURE() << "command failed (" << r.status << "): " << line << "\n" << r.output;
  }
  return r.output;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd, int stderr_fd,
                           const std::map<std::string, std::string>& env)
    : pid_(spawn(argv, stdin_fd, stdout_fd, stderr_fd, env)) {}

// The source gives up its pid, so only one object ever stops the process.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process held so far is stopped first, or nothing would be left to reap it.
    stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    // Once reaped, the number may be given to another process, so it is forgotten and stop()
    // cannot signal a stranger.
    pid_ = -1;
    return false;
  }
  return true;
}

// Asks with SIGTERM, polls every 5 ms for up to 3 s, then kills and reaps. A waitpid error also
// ends the loop, and a second call does nothing.
void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
}

}  // namespace korvalin::testing
