/*
 * Opens a pseudo-terminal pair and manages its controlling side, whose descriptor is duplicated
 * for one writer and for readers. open_pty unlocks the program side, sets the size and makes the
 * master non-blocking before either half is handed out. The master and its readers share one
 * eventfd: destroying or overwriting the master signals it, which ends a reader's wait.
 * Separately, environment_with builds the variable list for a program to be started.
 */
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/own_environment.hpp"
#include "platform/pty.hpp"
#include "util/sys_error.hpp"

extern char** environ;

namespace korvalin::platform {

PtySize pty_size(std::uint32_t cols, std::uint32_t rows) {
  // Only the low 16 bits of each count are kept, to fit the fields of winsize: 65616 columns
  // (65536 + 80) become 80.
  return PtySize{static_cast<std::uint16_t>(cols & 0xFFFFu), static_cast<std::uint16_t>(rows & 0xFFFFu)};
}

namespace {

Status set_size(int fd, PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(fd, TIOCSWINSZ, &ws) != 0) return err(last_os_error());
  return ok_status();
}

// Opens the program side of `master`; through the master itself when the kernel allows, so no path lookup can
// be raced.
Result<UniqueFd> open_slave(int master) {
  const int flags = O_RDWR | O_NOCTTY | O_CLOEXEC;
  int fd = ::ioctl(master, TIOCGPTPEER, flags);
  if (fd >= 0) return UniqueFd(fd);
  char name[128];
  // ptsname_r hands back the error number as its result, so that number is turned into text
  // instead of errno.
  if (const int e = ::ptsname_r(master, name, sizeof name); e != 0) return err(os_error_text(e));
  fd = ::open(name, flags);
  if (fd < 0) return err(last_os_error());
  return UniqueFd(fd);
}

}  // namespace

Result<PtyPair> open_pty(PtySize size) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return err(last_os_error());
  // The program side stays locked until unlockpt, so this has to come before open_slave.
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return err(last_os_error());
  auto slave = open_slave(master.get());
  if (!slave) return std::move(slave).take_error();
  if (auto st = set_size(master.get(), size); !st) return std::move(st).take_error();
  // Output is read by a thread that polls, input is written by an asynchronous task: neither may block in a call.
  const int fl = ::fcntl(master.get(), F_GETFL);
  // O_NONBLOCK belongs to the open file description, so the duplicates made later for reader and
  // writer have it too.
  if (fl < 0 || ::fcntl(master.get(), F_SETFL, fl | O_NONBLOCK) != 0) return err(last_os_error());
  auto released = std::make_shared<UniqueFd>(::eventfd(0, EFD_CLOEXEC));
  if (!*released) return err(last_os_error());
  return PtyPair{PtyMaster(std::move(master), std::move(released)), PtySlave(std::move(*slave))};
}

PtyMaster::PtyMaster(UniqueFd fd, std::shared_ptr<UniqueFd> released)
    : fd_(std::move(fd)), released_(std::move(released)) {}

PtyMaster& PtyMaster::operator=(PtyMaster&& other) noexcept {
  if (this != &other) {
    // Readers of the terminal being replaced must be woken before released_ is overwritten, or
    // nothing would signal them.
    signal_release();
    fd_ = std::move(other.fd_);
    released_ = std::move(other.released_);
    writer_taken_ = other.writer_taken_;
  }
  return *this;
}

PtyMaster::~PtyMaster() { signal_release(); }

void PtyMaster::signal_release() {
  // Null after a move or an earlier release, so each eventfd is signalled once, by its last owning
  // master.
  if (!released_) return;
  const std::uint64_t one = 1;
  // An eventfd write of 1 cannot block short of 2^64 - 2 earlier writes.
  [[maybe_unused]] const auto n = ::write(released_->get(), &one, sizeof one);
  released_.reset();
}

Status PtyMaster::resize(PtySize size) { return set_size(fd_.get(), size); }

Result<PtyReader> PtyMaster::clone_reader(const ChildProcess& child) const {
  UniqueFd fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3));
  if (!fd) return err(last_os_error());
  UniqueFd exit_fd(::fcntl(child.pidfd_.get(), F_DUPFD_CLOEXEC, 3));
  if (!exit_fd) return err(last_os_error());
  return PtyReader(std::move(fd), released_, std::move(exit_fd));
}

Result<UniqueFd> PtyMaster::take_writer() {
  if (writer_taken_) return err("the input writer was taken already");
  UniqueFd fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3));
  if (!fd) return err(last_os_error());
  // Set only after the duplicate exists, so a failed attempt can be repeated.
  writer_taken_ = true;
  return fd;
}

std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
  std::vector<std::string> env;
  const auto named = [](const std::string& entry, const std::string& variable) {
    // The "=" belongs to the prefix: PATH matches "PATH=/bin" but not "PATHEXT=x".
    return entry.rfind(variable + "=", 0) == 0;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    if (named(entry, name)) continue;
    // The app's own settings for its libraries are not the user's: the programs started here never see them.
    const auto& own = own_variables();
    if (std::any_of(own.begin(), own.end(), [&](const std::string& v) { return named(entry, v); })) continue;
    env.push_back(std::move(entry));
  }
  // Added after the filter, so the variable appears once even if own_variables lists it.
  env.push_back(name + "=" + value);
  return env;
}

}  // namespace korvalin::platform
