#include "desktop/pastes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/known_folders.hpp"
#include "sftp/remote.hpp"
#include "ssh/connect_params.hpp"
#include "util/sys_error.hpp"
#include "util/utf8.hpp"

namespace korvalin::desktop {
namespace {

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Creates `path` as a folder for its owner only; an existing folder is used as it is, its mode left alone. The errno
// of a failure, else 0.
int make_private_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return 0;
  if (errno != EEXIST) return errno;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Creates (for its owner only) or truncates `path` and writes all of `bytes`; the errno of the first failure, else 0.
int write_whole_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

Result<std::string> store_local_paste(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  auto dir = pastes_dir();
  if (!dir) return std::move(dir).take_error();
  // A screenshot shows whatever was on the screen, and a home folder is often open to every local user: the pastes
  // folders and files are the owner's alone. Above them (a missing home) folders get the usual mode.
  const std::filesystem::path korvalin = dir->parent_path();
  std::error_code ec;
  std::filesystem::create_directories(korvalin.parent_path(), ec);
  if (ec) return err("create dir: " + os_error_text(ec.value()));
  for (const auto& folder : {korvalin, *dir})
    if (const int e = make_private_folder(folder); e != 0) return err("create dir: " + os_error_text(e));
  const auto path = *dir / name;
  if (const int e = write_whole_file(path, bytes); e != 0) return err("write: " + os_error_text(e));
  return utf8_lossy(path.native());
}

}  // namespace

Result<std::filesystem::path> pastes_dir() {
  auto home = platform::home_dir();
  if (!home) return err("no home dir");
  return *home / ".korvalin" / "pastes";
}

std::string paste_timestamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(now.time_since_epoch());
  const auto secs = floor<seconds>(ms);
  const std::time_t t = static_cast<std::time_t>(secs.count());
  // localtime_r reads TZ only once unless asked again.
  ::tzset();
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>((ms - secs).count()));
  return buf;
}

std::string paste_timestamp() { return paste_timestamp(std::chrono::system_clock::now()); }

std::string paste_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > 5) return "png";
  for (char c : ext)
    if (!is_ascii_alnum(c)) return "png";
  return std::string(ext);
}

std::string image_file_name(std::string_view path) {
  // The last component that names something; "." components do not, and a final ".." names no file.
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const auto end = path.find_first_of("/\\", pos);
    const auto part = path.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!part.empty() && part != ".") last = part;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (last.empty() || last == "..") return "image.png";
  return std::string(last);
}

asio::awaitable<Result<std::string>> store_paste(std::optional<std::string> server_id, std::string name,
                                                 std::vector<std::uint8_t> bytes) {
  if (!server_id) co_return store_local_paste(name, bytes);
  auto params = ssh::server_connect_params(*server_id);
  if (!params) co_return std::move(params).take_error();
  std::string content(bytes.begin(), bytes.end());
  bytes = {};
  co_return co_await sftp::upload_via_new_connection(std::move(*params), std::string(kRemotePastesFolder),
                                                     std::move(name), std::move(content));
}

Result<std::uint32_t> clear_local_pastes() {
  auto dir = pastes_dir();
  if (!dir) return std::move(dir).take_error();
  DIR* d = ::opendir(dir->c_str());
  if (d == nullptr) return std::uint32_t{0};
  std::uint32_t count = 0;
  // A listing error ends the listing here: readdir reports one by ending the stream, so there is no entry to pass
  // over, and reading on after a lasting I/O error could return it forever.
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const auto path = *dir / std::string(name);
    // Judged by what a link points to; the deletion removes the entry itself.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) ++count;
  }
  ::closedir(d);
  return count;
}

}  // namespace korvalin::desktop
