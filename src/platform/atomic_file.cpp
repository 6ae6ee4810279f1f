#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "util/sys_error.hpp"

namespace korvalin::platform {
namespace {

// The kernel's own bound on a chain of links.
constexpr int kMaxLinkHops = 40;

}  // namespace

Result<AtomicReplace> plan_atomic_replace(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path current = path;
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    struct stat st {};
    // Anything but a link (a missing file, one that cannot be examined) is replaced as it is; writing it shows any
    // fault with its usual text.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return AtomicReplace{current.string(), current.string() + ".tmp"};
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return AtomicReplace{current.string(), current.string() + ".tmp"};
    link.resize(static_cast<std::size_t>(n));
    const fs::path next(link);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return err(os_error_text(ELOOP));
}

Status write_temporary(const AtomicReplace& plan, std::string_view bytes, mode_t mode, bool keep_mode) {
  const char* tmp = plan.temporary.c_str();
  const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return err(last_os_error());
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(tmp);
    return err(os_error_text(e));
  };
  struct stat old {};
  if (keep_mode && ::stat(plan.target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    (void)::fchmod(fd, old.st_mode & 07777);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Without the flush a crash soon after the rename can leave an empty file in place of the old one.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp);
    return err(os_error_text(e));
  }
  return ok_status();
}

Status commit_atomic_replace(const AtomicReplace& plan) {
  if (::rename(plan.temporary.c_str(), plan.target.c_str()) != 0) return err(last_os_error());
  return ok_status();
}

}  // namespace korvalin::platform
