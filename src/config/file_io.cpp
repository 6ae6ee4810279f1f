/*
 * Reads a whole file into a string in chunks of up to 16384 bytes, returning the system's error
 * text when opening or reading fails.
 */
#include "config/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/sys_error.hpp"

namespace korvalin::config {
namespace {

// Closes the descriptor and passes the error on.
Error fail_and_close(int fd) {
  // The error text is taken before close, which may change errno.
  Error e = err(last_os_error());
  ::close(fd);
  return e;
}

}  // namespace

Result<std::string> read_file_bytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(last_os_error());
  std::string data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before it delivers bytes; trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_and_close(fd);
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace korvalin::config
