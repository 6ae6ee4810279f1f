#pragma once
// The registry of open SFTP sessions of the file browser: SFTP session id to a shared SftpConn. Its lock covers
// one map operation, never network or disk work; commands hold their own reference while they run, so a
// disconnect lets running commands finish and the connection ends with the last reference.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "sftp/remote.hpp"
#include "util/result.hpp"

namespace korvalin::sftp {

// One row of a listing.
struct SftpEntry {
  std::string name;  // as the server sent it
  std::string path;
  bool isDir = false;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
};

class SftpManager {
 public:
  SftpManager() = default;
  SftpManager(const SftpManager&) = delete;
  SftpManager& operator=(const SftpManager&) = delete;

  // Connects, opens SFTP and registers the session under a new id: (id, home).
  asio::awaitable<Result<std::pair<std::string, std::string>>> connect(ssh::ConnectParams params);
  // A further reference to the session, or "no such sftp session".
  Result<std::shared_ptr<SftpConn>> get(const std::string& id);
  // Removes the entry, if there is one.
  void disconnect(const std::string& id);

  asio::awaitable<Result<std::vector<SftpEntry>>> list(const std::string& id, const std::string& path);
  asio::awaitable<Status> download(const std::string& id, const std::string& remote, const std::string& local);
  asio::awaitable<Status> upload(const std::string& id, const std::string& local, const std::string& remote);
  asio::awaitable<Status> mkdir(const std::string& id, const std::string& path);
  asio::awaitable<Status> remove(const std::string& id, const std::string& path, bool is_dir);

  std::size_t size();

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<SftpConn>> sessions_;
};

// Listing order: folders first, then by Unicode full lower-casing compared byte by byte.
bool sftp_entry_order(const SftpEntry& a, const SftpEntry& b);
// The path of an entry `name` of the folder `folder`: no second '/' after a folder that ends with one.
std::string join_listing_path(const std::string& folder, const std::string& name);
// Rows from a folder read: "." and ".." skipped, stably sorted by sftp_entry_order.
std::vector<SftpEntry> listing_rows(const std::string& folder, std::vector<DirEntry> entries);

}  // namespace korvalin::sftp
