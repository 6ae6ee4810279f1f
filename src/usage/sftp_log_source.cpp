/*
 * Backs the log source with one SFTP session and runs the whole call for a saved server. Files
 * opened by the scan are kept in a map under numeric ids, which `read` looks up and `release`
 * removes.
 */
#include "usage/sftp_log_source.hpp"

#include "sftp/remote.hpp"
#include "sftp/transfer.hpp"
#include "ssh/connect_params.hpp"

namespace korvalin::usage {

asio::awaitable<std::optional<std::vector<RemoteEntry>>> SftpLogSource::list(const std::string& path) {
  auto listed = co_await session_->read_dir(path);
  if (!listed) co_return std::nullopt;
  std::vector<RemoteEntry> entries;
  entries.reserve(listed->size());
  for (sftp::DirEntry& e : *listed) {
    if (e.name == "." || e.name == "..") continue;  // the folder itself and its parent are no entries to scan
    entries.push_back(RemoteEntry{std::move(e.name), e.attrs.permissions, e.attrs.size, e.attrs.mtime});
  }
  co_return entries;
}

asio::awaitable<std::optional<std::uint64_t>> SftpLogSource::open(const std::string& path) {
  auto opened = co_await session_->open(path, sftp::kOpenRead);
  if (!opened) co_return std::nullopt;
  // Ids count up and are not reused, so reading with a released id finds nothing and gives none.
  const std::uint64_t id = next_file_++;
  files_.emplace(id, std::move(*opened));
  co_return id;
}

asio::awaitable<std::optional<std::string>> SftpLogSource::read(std::uint64_t file, std::uint64_t offset,
                                                                std::uint32_t length) {
  const auto it = files_.find(file);
  if (it == files_.end()) co_return std::nullopt;
  // The downloads' pipeline over the range: its window, and its rules for answers shorter or longer than asked.
  sftp::ReadPipeline pipeline(*it->second, offset, offset + length);
  std::string data;
  for (;;) {
    auto got = co_await pipeline.next();
    // A failure partway drops the bytes gathered so far, so the caller never takes a cut range for
    // a whole one.
    if (!got) co_return std::nullopt;
    if (!*got) break;
    data += **got;
  }
  co_return data;
}

void SftpLogSource::release(std::uint64_t file) { files_.erase(file); }

// `now` is held by reference across suspensions, so the caller must keep it alive until the
// coroutine ends.
asio::awaitable<Result<UsageSummary>> remote_usage(const std::string& server_id, const std::function<Instant()>& now) {
  auto params = ssh::server_connect_params(server_id);
  if (!params) co_return err(params.error());
  auto connected = co_await sftp::connect_sftp(std::move(*params));
  if (!connected) co_return err(connected.error());
  UsageSummary summary;
  {
    // The inner scope destroys the source, with its files and its share of the session, before the
    // connection is let go below.
    SftpLogSource source(connected->conn->sftp_session);
    summary = co_await scan_remote_logs(source, connected->home, now);
  }
  connected->conn.reset();
  co_return summary;
}

}  // namespace korvalin::usage
