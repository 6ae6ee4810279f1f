#pragma once
// Runs helper programs for tests (ssh-keygen, puttygen, openssl, sshd, ssh-agent): one-shot commands with their
// output, and long-running children stopped by their own PID.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvalin::testing {

struct CommandOutput {
  int status = -1;     // exit code, or -1 when the program did not exit normally
  std::string output;  // stdout and stderr together
};

// Runs argv[0] (an absolute path, or a name found on PATH) with extra environment values, waits for it.
CommandOutput run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                          const std::optional<std::string>& stdin_text = std::nullopt);

// Like run_command, but fails the current test when the program does not exit with 0.
std::string run_checked(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

// A child process that lives until stop() or destruction; stdin/stdout/stderr go to the given descriptors
// (-1: /dev/null).
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv, int stdin_fd = -1, int stdout_fd = -1, int stderr_fd = -1,
               const std::map<std::string, std::string>& env = {});
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running();
  // SIGTERM, then SIGKILL after a grace period; reaps the child.
  void stop();

 private:
  pid_t pid_ = -1;
};

// The absolute path of a program on PATH (sshd needs an absolute path to re-execute itself).
std::string find_program(const std::string& name);

}  // namespace korvalin::testing
