#pragma once
// Pseudo-terminals with a program attached: open with a size, start a program on the program side, read the
// output, write input, resize, end the program's session and wait for its exit. Terminal sessions use this and
// never the terminal headers themselves.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"
#include "util/result.hpp"

namespace korvalin::platform {

struct PtySize {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

// The terminal keeps 16 bits per dimension; larger requests wrap (the value modulo 65,536).
PtySize pty_size(std::uint32_t cols, std::uint32_t rows);

class ChildProcess;
class PtyReader;
struct PtyPair;

// The controlling side. Releasing it (destroying it) closes the terminal and ends the reads of its readers.
class PtyMaster {
 public:
  PtyMaster(PtyMaster&&) noexcept = default;
  PtyMaster& operator=(PtyMaster&&) noexcept;
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;
  ~PtyMaster();

  Status resize(PtySize size);

  // A second handle on the output for a blocking reader thread. The reader also watches `child`: once the child
  // has exited, what it wrote is read and then the output ends, even while a background job of its keeps the
  // terminal open.
  Result<PtyReader> clone_reader(const ChildProcess& child) const;

  // The input side as a descriptor of its own, non-blocking. It can be taken once.
  Result<UniqueFd> take_writer();

 private:
  friend Result<PtyPair> open_pty(PtySize size);
  PtyMaster(UniqueFd fd, std::shared_ptr<UniqueFd> released);
  void signal_release();

  UniqueFd fd_;
  std::shared_ptr<UniqueFd> released_;  // an eventfd that every reader polls
  bool writer_taken_ = false;
};

// The program side; the started program gets it as its controlling terminal and standard streams.
class PtySlave {
 public:
  explicit PtySlave(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

struct PtyPair {
  PtyMaster master;
  PtySlave slave;
};

// Opens a terminal of size.cols x size.rows cells. Errors carry the system's text.
Result<PtyPair> open_pty(PtySize size);

struct SpawnRequest {
  // argv[0] is the program: a name holding "/" is used as a path, any other name is looked up on PATH.
  std::vector<std::string> argv;
  // "NAME=value" entries: the whole environment of the program.
  std::vector<std::string> env;
  // Used when it names an existing folder; else the HOME of `env` when that is one; else our own folder.
  std::optional<std::string> cwd;
};

// This process's environment as "NAME=value" entries, with `name` set to `value` (an entry of exactly that name is
// replaced), and without the app's own variables (own_environment.hpp).
std::vector<std::string> environment_with(const std::string& name, const std::string& value);

// A started program. Dropping one that was never waited for leaves it running and reaps it in the background.
class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }

  // Hangs up the program's terminal session: SIGHUP to the program's process group and to the process groups of
  // its jobs; whatever of the session is still alive after `grace` (or the program itself, if it has not exited)
  // gets SIGKILL. Returns once the session is empty or the kill is sent. Processes that left the session (setsid)
  // are not touched.
  void end_session(std::chrono::milliseconds grace);

  // Blocks until the program has exited and reaps it. The exit code, or 128 + the signal that ended it.
  Result<int> wait();

 private:
  friend Result<ChildProcess> spawn_on_pty(const PtySlave& slave, const SpawnRequest& request);
  friend class PtyMaster;
  ChildProcess(int pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  bool has_exited(int timeout_ms) const;

  int pid_ = -1;
  UniqueFd pidfd_;  // readable once the program has exited; never reaps
  bool reaped_ = false;
};

// Starts the program in a new session with the slave as its controlling terminal and standard streams. The child
// starts with every signal unblocked and at its default action and with no descriptor of ours but 0, 1 and 2. An
// exec failure is reported with the system's text (e.g. "No such file or directory (os error 2)"); an argument or
// folder holding a NUL is refused with EINVAL's text before anything starts.
Result<ChildProcess> spawn_on_pty(const PtySlave& slave, const SpawnRequest& request);

// The blocking reader of a terminal's output, for a thread of its own.
class PtyReader {
 public:
  PtyReader(PtyReader&&) noexcept = default;
  PtyReader& operator=(PtyReader&&) noexcept = default;

  // Blocks until output is there and returns 1 to buf.size() bytes; 0 at the end of the output: the terminal hung
  // up (every program side closed), the controlling side was released, or the watched child exited; in the last
  // two cases what the terminal still holds is read first.
  Result<std::size_t> read(std::span<std::uint8_t> buf);

 private:
  friend class PtyMaster;
  PtyReader(UniqueFd fd, std::shared_ptr<UniqueFd> released, UniqueFd child_exit)
      : fd_(std::move(fd)), released_(std::move(released)), child_exit_(std::move(child_exit)) {}
  Result<std::size_t> read_remaining(std::span<std::uint8_t> buf);

  UniqueFd fd_;
  std::shared_ptr<UniqueFd> released_;
  UniqueFd child_exit_;
  bool ending_ = false;
  std::size_t drained_ = 0;
};

// Processes of session `sid` that are still alive (zombies excluded), from /proc.
std::vector<int> live_session_members(int sid);

}  // namespace korvalin::platform
