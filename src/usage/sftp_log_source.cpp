#include "usage/sftp_log_source.hpp"

#include <algorithm>
#include <deque>

#include "sftp/remote.hpp"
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
  const std::uint64_t id = next_file_++;
  files_.emplace(id, std::move(*opened));
  co_return id;
}

asio::awaitable<std::optional<std::string>> SftpLogSource::read(std::uint64_t file, std::uint64_t offset,
                                                                std::uint32_t length) {
  const auto it = files_.find(file);
  if (it == files_.end()) co_return std::nullopt;
  sftp::SftpFile& f = *it->second;
  // The whole range is asked for at once in requests of the session's size, and the answers are taken in order:
  // one round trip per range instead of one per request.
  struct Request {
    std::uint64_t offset;
    std::uint32_t length;
    std::shared_ptr<sftp::PendingReply> reply;
  };
  const std::uint32_t chunk = session_->max_read();
  const std::uint64_t end = offset + length;
  std::deque<Request> in_flight;
  for (std::uint64_t next = offset; next < end;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, end - next));
    in_flight.push_back(Request{next, n, f.send_read(next, n)});
    next += n;
  }
  std::string data;
  while (!in_flight.empty()) {
    Request r = std::move(in_flight.front());
    in_flight.pop_front();
    auto got = co_await sftp::SftpFile::read_reply(r.reply);
    if (!got) co_return std::nullopt;
    if (!*got || (*got)->empty()) break;  // the end of the file; later answers carry nothing
    const std::size_t n = (*got)->size();
    data += **got;
    if (n < r.length) {
      // A short answer before the end: ask for the rest next, so the bytes stay in order.
      const std::uint64_t rest = r.offset + n;
      const auto left = static_cast<std::uint32_t>(r.length - n);
      in_flight.push_front(Request{rest, left, f.send_read(rest, left)});
    }
  }
  co_return data;
}

void SftpLogSource::release(std::uint64_t file) { files_.erase(file); }

asio::awaitable<Result<UsageSummary>> remote_usage(const std::string& server_id, const std::function<Instant()>& now) {
  auto params = ssh::server_connect_params(server_id);
  if (!params) co_return err(params.error());
  auto connected = co_await sftp::connect_sftp(std::move(*params));
  if (!connected) co_return err(connected.error());
  UsageSummary summary;
  {
    SftpLogSource source(connected->conn->sftp_session);
    summary = co_await scan_remote_logs(source, connected->home, now);
  }
  connected->conn.reset();
  co_return summary;
}

}  // namespace korvalin::usage
