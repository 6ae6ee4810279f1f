#pragma once
// Remote editing: a private local copy of a remote file, opened with the desktop's default application, and a
// watcher that writes the copy back over the remote file whenever its modification time changes.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/app_handle.hpp"
#include "sftp/remote.hpp"
#include "util/result.hpp"

namespace korvalin::sftp {

// How often a watcher looks at its copy (2 s); tests shorten it.
std::chrono::steady_clock::duration edit_watch_interval();
void set_edit_watch_interval(std::chrono::steady_clock::duration interval);

// The name a copy gets: the text after the last '/', then after the last '\', without a leading drive letter.
std::string edit_copy_name(const std::string& remote_path);

// The private folder of the copies, "korvalin-edit" in the temporary folder: created 0700, and used only when it
// is a real folder of ours that nobody else may enter. The error is the file system's text.
Result<std::filesystem::path> private_edit_root();

// Downloads `path` into a new copy folder, opens the copy and starts its watcher; gives the copy's local path.
asio::awaitable<Result<std::string>> edit_open(std::shared_ptr<AppHandle> app, std::shared_ptr<SftpConn> conn,
                                               std::string path);

// A file's last-write time as the watcher compares it (seconds and nanoseconds), or none when unreadable.
struct FileTime {
  long long sec = 0;
  long nsec = 0;
  bool operator==(const FileTime&) const = default;
};
std::optional<FileTime> file_time(const std::filesystem::path& path);

// Watches until the session is gone or the copy cannot be read; emits "sftp-edit-uploaded" or "sftp-edit-error"
// {error, name} after each upload.
asio::awaitable<void> watch_edited_file(std::shared_ptr<AppHandle> app, std::weak_ptr<SftpConn> conn,
                                        std::filesystem::path local_path, std::string remote_path);

}  // namespace korvalin::sftp
