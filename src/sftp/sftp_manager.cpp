#include "sftp/sftp_manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/runtime.hpp"
#include "sftp/transfer.hpp"
#include "util/lower_case.hpp"
#include "util/sys_error.hpp"
#include "util/uuid.hpp"

namespace korvalin::sftp {

namespace {

const std::string kNoSession = "no such sftp session";

// A file descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now; the close's own error, if any.
  Status close() {
    const int f = fd;
    fd = -1;
    if (f >= 0 && ::close(f) != 0 && errno != EINTR) return err(last_os_error());
    return ok_status();
  }
};

}  // namespace

asio::awaitable<Result<std::pair<std::string, std::string>>> SftpManager::connect(ssh::ConnectParams params) {
  auto connected = co_await connect_sftp(std::move(params));
  if (!connected) co_return err(connected.error());
  std::string id = new_uuid_v4();  // made only once SFTP has started
  {
    std::lock_guard lock(mu_);
    sessions_[id] = std::move(connected->conn);
  }
  co_return std::make_pair(std::move(id), std::move(connected->home));
}

Result<std::shared_ptr<SftpConn>> SftpManager::get(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return err(kNoSession);
  return it->second;
}

void SftpManager::disconnect(const std::string& id) {
  std::shared_ptr<SftpConn> released;
  std::lock_guard lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  released = std::move(it->second);
  sessions_.erase(it);
}

std::size_t SftpManager::size() {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

bool sftp_entry_order(const SftpEntry& a, const SftpEntry& b) {
  if (a.isDir != b.isDir) return a.isDir;
  return to_lower_full(a.name) < to_lower_full(b.name);
}

std::string join_listing_path(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::vector<SftpEntry> listing_rows(const std::string& folder, std::vector<DirEntry> entries) {
  struct Keyed {
    std::string key;
    SftpEntry row;
  };
  std::vector<Keyed> rows;
  rows.reserve(entries.size());
  for (auto& e : entries) {
    if (e.name == "." || e.name == "..") continue;
    SftpEntry row;
    row.path = join_listing_path(folder, e.name);
    row.isDir = e.attrs.is_dir();
    row.size = e.attrs.size.value_or(0);
    row.mtime = e.attrs.mtime.value_or(0);
    row.name = std::move(e.name);
    std::string key = to_lower_full(row.name);
    rows.push_back(Keyed{std::move(key), std::move(row)});
  }
  // The same order as sftp_entry_order, with each name lower-cased once.
  std::stable_sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) {
    if (a.row.isDir != b.row.isDir) return a.row.isDir;
    return a.key < b.key;
  });
  std::vector<SftpEntry> out;
  out.reserve(rows.size());
  for (auto& k : rows) out.push_back(std::move(k.row));
  return out;
}

asio::awaitable<Result<std::vector<SftpEntry>>> SftpManager::list(const std::string& id, const std::string& path) {
  auto conn = get(id);
  if (!conn) co_return err(conn.error());
  auto entries = co_await (*conn)->sftp_session->read_dir(path);
  if (!entries) co_return err("read_dir failed: " + entries.error());
  co_return listing_rows(path, std::move(*entries));
}

namespace {

// Where a download writes: a fresh temporary file beside a regular (or absent) target, renamed over it at the
// end; or the target itself when it is something else (a link, a FIFO, a device) or when its folder takes no new
// file.
struct DownloadTarget {
  Fd fd;
  std::filesystem::path temporary;  // empty when writing in place
};

// Jobs of the blocking pool give 0 or an errno (plain values: GCC 12 mishandles some coroutine results of class
// type).
int open_in_place(DownloadTarget& target, const std::string& local) {
  target.fd.fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return target.fd.fd < 0 ? errno : 0;
}

int prepare_target(DownloadTarget& target, const std::string& local) {
  // The target is checked first, as an open of it would be: nothing is read for a path that cannot take the file.
  if (const int e = c_string_errno(local)) return e;
  if (local.empty()) return ENOENT;
  struct stat st {};
  const bool exists = ::lstat(local.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return errno;
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  if (exists && !S_ISREG(st.st_mode)) return open_in_place(target, local);
  if (exists) {
    // The target must be writable now, as it would be for an open in place.
    Fd probe(::open(local.c_str(), O_WRONLY | O_CLOEXEC));
    if (probe.fd < 0) return errno;
  }
  // A name of fixed length beside the target: whatever name the file system takes for the target, this fits too.
  const auto temporary = std::filesystem::path(local).parent_path() / (".korvalin-" + new_uuid_v4() + ".part");
  target.fd.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (target.fd.fd < 0) {
    // A folder the user may not write: a file in it that the user may write is written in place.
    if (errno == EACCES || errno == EPERM) return open_in_place(target, local);
    return errno;
  }
  target.temporary = temporary;
  if (exists) {
    // The replacement keeps the old owner where the system lets us give it (as root; refused otherwise), then the
    // old mode (a change of owner clears the set-id bits).
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      [[maybe_unused]] const int given = ::fchown(target.fd.fd, st.st_uid, st.st_gid);
    }
    (void)::fchmod(target.fd.fd, st.st_mode & 07777);
  }
  return 0;
}

int finish_target(DownloadTarget& target, const std::string& local) {
  const int fd = target.fd.fd;
  target.fd.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) return errno;
  if (!target.temporary.empty()) {
    if (::rename(target.temporary.c_str(), local.c_str()) != 0) return errno;
    target.temporary.clear();
  }
  return 0;
}

void discard_target(DownloadTarget& target) {
  if (target.fd.fd >= 0) ::close(target.fd.fd);
  target.fd.fd = -1;
  if (!target.temporary.empty()) ::unlink(target.temporary.c_str());
}

}  // namespace

asio::awaitable<Status> SftpManager::download(const std::string& id, const std::string& remote,
                                              const std::string& local) {
  auto conn = get(id);
  if (!conn) co_return err(conn.error());
  auto file = co_await (*conn)->sftp_session->open(remote, kOpenRead);
  if (!file) co_return err("open remote failed: " + file.error());
  DownloadTarget target;
  auto prepare = [&target, &local] { return prepare_target(target, local); };
  const long refused = co_await blocking_call(prepare);
  if (refused != 0) co_return err("create local failed: " + os_error_text(static_cast<int>(refused)));
  Status copied = co_await copy_remote_to_fd(**file, target.fd.fd);
  if (!copied) {
    auto discard = [&target] {
      discard_target(target);
      return 0;
    };
    (void)co_await blocking_call(discard);
    co_return err("download failed: " + copied.error());
  }
  auto finish = [&target, &local] {
    const int failed = finish_target(target, local);
    if (failed != 0) discard_target(target);
    return failed;
  };
  const long failed = co_await blocking_call(finish);
  if (failed != 0) co_return err("flush local failed: " + os_error_text(static_cast<int>(failed)));
  co_return ok_status();
}

asio::awaitable<Status> SftpManager::upload(const std::string& id, const std::string& local,
                                            const std::string& remote) {
  auto conn = get(id);
  if (!conn) co_return err(conn.error());
  auto open_local = [&local] { return open_upload_source(local); };
  const long opened = co_await blocking_call(open_local);
  if (opened < 0) co_return err("read local failed: " + upload_source_error(opened));
  Fd local_fd(static_cast<int>(opened));
  auto file = co_await (*conn)->sftp_session->open(remote, kOpenWriteCreateTruncate);
  if (!file) co_return err("create remote failed: " + file.error());
  UploadSource source{local_fd.fd, {}, 0};
  auto failure = co_await write_remote(**file, source);
  if (failure) {
    switch (failure->step) {
      case UploadStep::Copy: co_return err("upload failed: " + failure->text);
      case UploadStep::Flush: co_return err("flush failed: " + failure->text);
      case UploadStep::Close: co_return err("close remote failed: " + failure->text);
    }
  }
  co_return ok_status();
}

asio::awaitable<Status> SftpManager::mkdir(const std::string& id, const std::string& path) {
  auto conn = get(id);
  if (!conn) co_return err(conn.error());
  Status st = co_await (*conn)->sftp_session->mkdir(path);
  if (!st) co_return err("mkdir failed: " + st.error());
  co_return ok_status();
}

asio::awaitable<Status> SftpManager::remove(const std::string& id, const std::string& path, bool is_dir) {
  auto conn = get(id);
  if (!conn) co_return err(conn.error());
  SftpSession& session = *(*conn)->sftp_session;
  if (is_dir) {
    Status st = co_await session.rmdir(path);
    if (!st) co_return err("rmdir failed: " + st.error());
  } else {
    Status st = co_await session.remove(path);
    if (!st) co_return err("remove failed: " + st.error());
  }
  co_return ok_status();
}

}  // namespace korvalin::sftp
