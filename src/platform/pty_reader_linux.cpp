#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/pty.hpp"
#include "util/sys_error.hpp"

namespace korvalin::platform {
namespace {

// Once the program has exited, its last writes may still be on their way through the terminal; output counts as
// complete after this long without a byte.
constexpr int kQuietMs = 50;
// A background job that keeps printing must not keep an ended session open: at most this much is read after the
// end.
constexpr std::size_t kDrainLimit = 1 << 20;

}  // namespace

Result<std::size_t> PtyReader::read(std::span<std::uint8_t> buf) {
  if (ending_) return read_remaining(buf);
  for (;;) {
    pollfd fds[3] = {{fd_.get(), POLLIN, 0}, {released_->get(), POLLIN, 0}, {child_exit_.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return err(last_os_error());
    }
    // The end is looked at first, so output that never stops cannot hide it.
    if (fds[1].revents != 0 || fds[2].revents != 0) {
      ending_ = true;
      return read_remaining(buf);
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // EIO: every program side is closed (the program and all its jobs have gone), which is the end of the output.
    if (errno == EIO) return std::size_t{0};
    if (errno == EAGAIN || errno == EINTR) continue;
    return err(last_os_error());
  }
}

Result<std::size_t> PtyReader::read_remaining(std::span<std::uint8_t> buf) {
  for (;;) {
    if (drained_ >= kDrainLimit) return std::size_t{0};
    pollfd p{fd_.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, kQuietMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::size_t{0};
    const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n > 0) {
      drained_ += static_cast<std::size_t>(n);
      return static_cast<std::size_t>(n);
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return std::size_t{0};
  }
}

}  // namespace korvalin::platform
