#include "util/sys_error.hpp"

#include <cerrno>
#include <cstring>

namespace korvalin {

std::string os_error_text(int e) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(e, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(e) + ")";
}

std::string last_os_error() { return os_error_text(errno); }

int c_string_errno(std::string_view text) { return text.find('\0') == std::string_view::npos ? 0 : EINVAL; }

}  // namespace korvalin
