#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/pty.hpp"
#include "util/sys_error.hpp"

namespace korvalin::platform {
namespace {

std::optional<std::string> env_value(const std::vector<std::string>& env, const std::string& name) {
  const std::string prefix = name + "=";
  for (const auto& e : env)
    if (e.rfind(prefix, 0) == 0) return e.substr(prefix.size());
  return std::nullopt;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::optional<std::string> working_folder(const SpawnRequest& r) {
  if (r.cwd && is_folder(*r.cwd)) return r.cwd;
  if (auto home = env_value(r.env, "HOME"); home && is_folder(*home)) return home;
  return std::nullopt;
}

// The paths exec tries, in order, as a PATH search does it: a name with "/" (or none at all) is taken as it is;
// an empty PATH element means the current folder.
std::vector<std::string> program_candidates(const std::string& name, const std::vector<std::string>& env) {
  if (name.empty() || name.find('/') != std::string::npos) return {name};
  const std::string path = env_value(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto colon = path.find(':', start);
    const std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) {
      out.push_back(name);
    } else {
      out.push_back(dir);
      out.back().append("/").append(name);
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Everything the child needs, prepared before the fork: after it only async-signal-safe calls are allowed.
struct ExecPlan {
  std::vector<std::string> argv_store, env_store, candidates;
  std::vector<char*> argv, envp;
  std::optional<std::string> cwd;
  int max_fd = 1024;
};

void close_from(unsigned first, unsigned last, int max_fd) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(max_fd); ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void report_and_exit(int err_fd, int code) {
  [[maybe_unused]] const auto n = ::write(err_fd, &code, sizeof code);
  ::_exit(127);
}

[[noreturn]] void exec_child(const ExecPlan& plan, int slave, int err_fd) {
  // Our threads block every signal and the process may ignore some (SIGPIPE); a shell must start clean, or
  // Ctrl-C and job control do not work in it.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::setsid() < 0) report_and_exit(err_fd, errno);
  if (::ioctl(slave, TIOCSCTTY, 0) != 0) report_and_exit(err_fd, errno);
  // dup2 onto itself would keep close-on-exec, so a slave among 0..2 is moved out of the way first.
  if (slave < 3 && (slave = ::fcntl(slave, F_DUPFD, 3)) < 0) report_and_exit(err_fd, errno);
  for (int fd = 0; fd < 3; ++fd)
    if (::dup2(slave, fd) < 0) report_and_exit(err_fd, errno);
  // Another session's descriptors must not keep its terminal alive through this one.
  close_from(3, static_cast<unsigned>(err_fd) - 1, plan.max_fd);
  close_from(static_cast<unsigned>(err_fd) + 1, ~0U, plan.max_fd);

  if (plan.cwd && ::chdir(plan.cwd->c_str()) != 0) {
    // Stay in our own folder.
  }

  int failure = ENOENT;
  bool denied = false;
  for (const auto& path : plan.candidates) {
    ::execve(path.c_str(), plan.argv.data(), plan.envp.data());
    switch (errno) {
      case EACCES: denied = true; break;
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT: break;
      default: report_and_exit(err_fd, errno);
    }
  }
  report_and_exit(err_fd, denied ? EACCES : failure);
}

// A pipe whose write end is not among 0..2, which the child overwrites.
Status make_error_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return err(last_os_error());
  read_end.reset(p[0]);
  write_end.reset(p[1]);
  if (write_end.get() < 3) {
    UniqueFd moved(::fcntl(write_end.get(), F_DUPFD_CLOEXEC, 3));
    if (!moved) return err(last_os_error());
    write_end = std::move(moved);
  }
  return ok_status();
}

void reap(int pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<ChildProcess> spawn_on_pty(const PtySlave& slave, const SpawnRequest& request) {
  if (request.argv.empty()) return err(os_error_text(EINVAL));
  for (const auto& arg : request.argv)
    if (const int e = c_string_errno(arg)) return err(os_error_text(e));
  if (request.cwd)
    if (const int e = c_string_errno(*request.cwd)) return err(os_error_text(e));
  ExecPlan plan;
  plan.argv_store = request.argv;
  plan.env_store = request.env;
  plan.candidates = program_candidates(request.argv[0], request.env);
  plan.argv = c_strings(plan.argv_store);
  plan.envp = c_strings(plan.env_store);
  plan.cwd = working_folder(request);
  if (const long m = ::sysconf(_SC_OPEN_MAX); m > 0) plan.max_fd = static_cast<int>(std::min(m, 1L << 20));

  UniqueFd err_read, err_write;
  if (auto st = make_error_pipe(err_read, err_write); !st) return std::move(st).take_error();

  const pid_t pid = ::fork();
  if (pid < 0) return err(last_os_error());
  if (pid == 0) exec_child(plan, slave.fd(), err_write.get());

  err_write.reset();
  // The pipe closes on a successful exec; an errno arrives when the child could not start the program.
  int code = 0;
  ssize_t n;
  while ((n = ::read(err_read.get(), &code, sizeof code)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof code)) {
    reap(pid);
    return err(os_error_text(code));
  }
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) {
    const std::string why = last_os_error();
    ::kill(pid, SIGKILL);
    reap(pid);
    return err(why);
  }
  return ChildProcess(pid, std::move(pidfd));
}

}  // namespace korvalin::platform
