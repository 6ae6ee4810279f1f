/*
 * Keeps a start folder in a mutex-guarded slot and writes text files for the page, offering both
 * as synchronous commands. Taking the folder empties the slot, so a second take answers null until
 * something is stored again. Saving writes straight into the named file, and a failure becomes an
 * error text with the path and the system's cause.
 */
#include "app/own_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "util/sys_error.hpp"

namespace korvalin {
namespace {

std::mutex g_cwd_mu;
std::optional<std::string> g_initial_cwd;

}  // namespace

void store_initial_cwd(std::string folder) {
  std::lock_guard lk(g_cwd_mu);
  g_initial_cwd = std::move(folder);
}

std::optional<std::string> take_initial_cwd_value() {
  std::lock_guard lk(g_cwd_mu);
  std::optional<std::string> out = std::move(g_initial_cwd);
  // A moved-from optional still holds a value, so without this reset the next take would return a
  // leftover string.
  g_initial_cwd.reset();
  return out;
}

Outcome take_initial_cwd() {
  auto folder = take_initial_cwd_value();
  if (!folder) return OutJson(nullptr);
  return OutJson(*folder);
}

Outcome save_text_file(const std::string& path, const std::string& contents) {
  auto fail = [&](int e) { return err("write " + path + ": " + os_error_text(e)); };
  if (const int e = c_string_errno(path)) return fail(e);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the cause of the failed write is kept first.
      const int e = errno;
      ::close(fd);
      return fail(e);
    }
    // A write may take only part: if 4 of 10 bytes went out, the next round sends 6 from offset 4.
    done += static_cast<std::size_t>(n);
  }
  // An interrupted close counts as done, while other errors may report a write that failed late.
  if (::close(fd) != 0 && errno != EINTR) return fail(errno);
  return OutJson(nullptr);
}

namespace {

Outcome save_text_file_call(const Args& a, AppCore&) {
  KV_ARG(path, a.text("path"));
  KV_ARG(contents, a.text("contents"));
  return save_text_file(path, contents);
}

constexpr CommandEntry kEntries[] = {
    CommandEntry::synchronous("take_initial_cwd", [](const Args&, AppCore&) { return take_initial_cwd(); }),
    CommandEntry::synchronous("save_text_file", &save_text_file_call),
};

}  // namespace

CommandTable own_command_entries() { return kEntries; }

}  // namespace korvalin
