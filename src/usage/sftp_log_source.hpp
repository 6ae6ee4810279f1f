#pragma once
// The remote usage scan over a real server: the log source backed by our SFTP client, and the whole call from a
// saved server's id to its summary.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "sftp/client.hpp"
#include "usage/remote_scan.hpp"
#include "util/result.hpp"

namespace korvalin::usage {

// Lists, opens and reads over one SFTP session. One read of the scan goes through the downloads' pipeline, never
// past the range asked for. A failing request is just "none". Files still open when the source goes are released
// like any other (their close sent, not awaited).
class SftpLogSource : public RemoteLogSource {
 public:
  explicit SftpLogSource(std::shared_ptr<sftp::SftpSession> session) : session_(std::move(session)) {}

  asio::awaitable<std::optional<std::vector<RemoteEntry>>> list(const std::string& path) override;
  asio::awaitable<std::optional<std::uint64_t>> open(const std::string& path) override;
  asio::awaitable<std::optional<std::string>> read(std::uint64_t file, std::uint64_t offset,
                                                   std::uint32_t length) override;
  void release(std::uint64_t file) override;

 private:
  std::shared_ptr<sftp::SftpSession> session_;
  std::map<std::uint64_t, std::unique_ptr<sftp::SftpFile>> files_;
  std::uint64_t next_file_ = 0;
};

// The usage of one saved server: its connection parameters, a fresh connection with SFTP (every failure up to
// there is the reply, its text unchanged), then `scan_remote_logs` under the SFTP home with `now` for the cutoff.
// The connection, its jump hosts and the session are released before this returns.
asio::awaitable<Result<UsageSummary>> remote_usage(const std::string& server_id, const std::function<Instant()>& now);

}  // namespace korvalin::usage
