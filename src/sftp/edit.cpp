/*
 * Copies a remote file into a fresh private folder, opens the copy and keeps sending it back as it
 * changes. edit_open does the first part and then spawns watch_edited_file, which outlives the
 * call and runs upload_copy whenever a timed look finds another modification time. Between looks
 * the watcher holds the connection only weakly, so it ends by itself once the other holders let
 * go. File opens that may block go through blocking_call, and the poll interval is a process-wide
 * atomic.
 */
#include "sftp/edit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "core/async_support.hpp"
#include "core/open_path.hpp"
#include "core/outcome.hpp"
#include "core/runtime.hpp"
#include "platform/known_folders.hpp"
#include "sftp/transfer.hpp"
#include "util/sys_error.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace korvalin::sftp {

namespace {

// Held as a bare tick count of the steady clock; edit_watch_interval turns it back into a
// duration. With nanosecond ticks, 2 s is stored as 2000000000.
std::atomic<std::chrono::steady_clock::duration::rep> watch_interval{
    std::chrono::steady_clock::duration(std::chrono::seconds(2)).count()};

// Closes its descriptor on leaving the scope. Copying is deleted because two owners would close
// the same number twice; setting `fd` to -1 gives up ownership.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Creates `dir` 0700 unless it exists, then accepts it only as a real folder of ours closed to everyone else.
Status private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(last_os_error());
  struct stat st {};
  // lstat, not stat: a symbolic link is judged as itself and fails the folder test, even when it
  // points to a proper folder.
  if (::lstat(dir.c_str(), &st) != 0) return err(last_os_error());
  if (!S_ISDIR(st.st_mode)) return err(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return err(dir.string() + " belongs to another user");
  // Any group or other bit refuses the folder: 0750 & 077 leaves 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) return err(dir.string() + " is open to other users");
  return ok_status();
}

}  // namespace

std::chrono::steady_clock::duration edit_watch_interval() {
  return std::chrono::steady_clock::duration(watch_interval.load());
}

void set_edit_watch_interval(std::chrono::steady_clock::duration interval) { watch_interval = interval.count(); }

std::string edit_copy_name(const std::string& remote_path) {
  // "/srv/a.txt" gives "a.txt", a path without '/' stays whole, and "/srv/" gives an empty name,
  // which edit_open refuses.
  std::string name = remote_path.substr(remote_path.rfind('/') == std::string::npos ? 0 : remote_path.rfind('/') + 1);
  if (const auto bs = name.rfind('\\'); bs != std::string::npos) name = name.substr(bs + 1);
  // Drops two characters: "C:notes.txt" becomes "notes.txt".
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name = name.substr(2);
  return name;
}

Result<std::filesystem::path> private_edit_root() {
  auto root = platform::temp_dir() / "korvalin-edit";
  // Missing folders above it are made private too: nobody else has a reason to enter them.
  std::filesystem::path above;
  // One mkdir per level from the top down, since mkdir creates only the last component; levels
  // that exist answer EEXIST and are passed over.
  for (const auto& part : root.parent_path()) {
    above /= part;
    if (::mkdir(above.c_str(), 0700) != 0 && errno != EEXIST) return err(last_os_error());
  }
  Status st = private_folder(root);
  if (!st) return err(st.error());
  return root;
}

// Looks the file up by path each time, so an editor that saves by renaming a new file over the
// copy is noticed too.
std::optional<FileTime> file_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileTime{static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

namespace {

// The upload of one change: the bare error text of the failing step, or none.
asio::awaitable<std::optional<std::string>> upload_copy(SftpSession& session, const std::filesystem::path& local,
                                                        const std::string& remote) {
  auto open_local = [&local] { return open_upload_source(local.string()); };
  const long opened = co_await blocking_call(open_local);
  if (opened < 0) co_return upload_source_error(opened);
  Fd fd(static_cast<int>(opened));
  // Opening truncates the remote file, so it comes after the local open: a copy that cannot be
  // read leaves the remote content as it was.
  auto file = co_await session.open(remote, kOpenWriteCreateTruncate);
  if (!file) co_return file.error();
  UploadSource source{fd.fd, {}, 0};
  auto failure = co_await write_remote(**file, source);
  if (failure) co_return failure->text;
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<void> watch_edited_file(std::shared_ptr<AppHandle> app, std::weak_ptr<SftpConn> conn,
                                        std::filesystem::path local_path, std::string remote_path) {
  std::optional<FileTime> last = file_time(local_path);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(edit_watch_interval());
    co_await timer.async_wait(use_tuple);
    // Locked anew each round and released at its end, so the connection is kept alive during an
    // upload but not during the wait.
    auto strong = conn.lock();
    if (!strong) co_return;
    if (!file_time(local_path)) co_return;
    const auto current = file_time(local_path);
    // Any difference counts, also an older time, as when a backup is restored over the copy.
    if (!current || (last && *last == *current)) continue;
    // Set from the time read before the upload, so a save made while the upload runs shows as
    // another change in the next round. A failed upload is not repeated until the time changes
    // again.
    last = current;
    auto failure = co_await upload_copy(*strong->sftp_session, local_path, remote_path);
    OutJson payload{{"error", failure ? *failure : std::string()}, {"name", remote_path}};
    app->emit(failure ? "sftp-edit-error" : "sftp-edit-uploaded", to_json_text(payload));
  }
}

asio::awaitable<Result<std::string>> edit_open(std::shared_ptr<AppHandle> app, std::shared_ptr<SftpConn> conn,
                                               std::string path) {
  const std::string name = edit_copy_name(path);
  // A short call on the task's own thread.
  auto root = private_edit_root();
  if (!root) co_return err("temp dir: " + root.error());
  // A folder of its own for each copy lets two remote files with the same name be edited side by
  // side.
  const auto folder = *root / new_uuid_v4();
  if (::mkdir(folder.c_str(), 0700) != 0) co_return err("temp dir: " + last_os_error());
  const auto local = folder / name;

  auto remote = co_await conn->sftp_session->open(path, kOpenRead);
  if (!remote) co_return err("open remote failed: " + remote.error());
  // These names would make the copy's path the copy folder or one above it.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
    co_return err("create temp failed: invalid file name \"" + name + "\"");
  // The error travels as a negative return value because errno belongs to the thread that made the
  // call. O_EXCL insists on a new file.
  auto create = [&local]() -> int {
    const int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? -errno : fd;
  };
  const long created = co_await blocking_call(create);
  if (created < 0) co_return err("create temp failed: " + os_error_text(static_cast<int>(-created)));
  Fd fd(static_cast<int>(created));
  Status copied = co_await copy_remote_to_fd(**remote, fd.fd);
  if (!copied) co_return err("download failed: " + copied.error());
  const int raw = fd.fd;
  // Taken out of the guard so that the result of close can be checked, as it may report a late
  // write error, without the guard closing the number again.
  fd.fd = -1;
  if (::close(raw) != 0 && errno != EINTR) co_return err("flush failed: " + last_os_error());
  remote->reset();  // CLOSE goes out without waiting for its answer

  // Only the answer uses the lossy text; the opener and the watcher need the path's exact bytes.
  const std::string local_text = utf8_lossy(local.string());
  const std::string local_path = local.string();
  Status opened = co_await open_path(*app, local_path);
  if (!opened) co_return err("open editor: " + opened.error());
  std::weak_ptr<SftpConn> weak = conn;
  asio::co_spawn(runtime_executor(), watch_edited_file(app, std::move(weak), local, path), [](std::exception_ptr) {});
  co_return local_text;
}

}  // namespace korvalin::sftp
