/*
 * Reads a file to its end in blocks, keeping an absent file distinct from an empty one and from a
 * failure.
 */
#include "platform/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/sys_error.hpp"

namespace korvalin::platform {

Result<std::optional<std::string>> read_file_if_present(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing parent folder or a dangling link also gives ENOENT and so counts as no file.
    if (errno == ENOENT) return std::optional<std::string>();
    return err(last_os_error());
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved first because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace korvalin::platform
