#pragma once
// Opening SFTP on an SSH connection, for the file browser and for one-off work of other modules (image uploads,
// remote usage scans): an SftpConn holds the session together with the connections that carry it, and the
// connection ends when the last holder lets go.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "sftp/client.hpp"
#include "ssh/connect_params.hpp"
#include "ssh/connection.hpp"
#include "util/result.hpp"

namespace korvalin::sftp {

struct SftpConn {
  ssh::ConnectionPtr handle;
  std::vector<ssh::ConnectionPtr> jump_handles;  // the jump hosts' connections, outermost first
  std::shared_ptr<SftpSession> sftp_session;
};

struct OpenedSftp {
  std::shared_ptr<SftpSession> session;
  std::string home;  // the server's canonical path of ".", exactly as given; "/" when it would not say
};

// Opens a session channel ("open channel failed: {}"), requests the subsystem "sftp" ("request sftp failed: {}")
// and starts SFTP on it ("sftp init failed: {}"); then asks for the home folder.
asio::awaitable<Result<OpenedSftp>> open_sftp(const ssh::ConnectionPtr& handle);

struct ConnectedSftp {
  std::shared_ptr<SftpConn> conn;
  std::string home;
};

// connect_with_timeout (its texts unchanged; a first-seen host key is recorded by it and reported nowhere), then
// open_sftp. Nothing is registered anywhere.
asio::awaitable<Result<ConnectedSftp>> connect_sftp(ssh::ConnectParams params);

// Stores `content` as `file_name` in `folder` (relative to the login's home, '/'-separated; every level is
// requested with MKDIR and its outcome ignored) over a connection of its own, released before it returns.
// Gives the remote path "{home without trailing '/'}/{folder components}/{file_name}". Texts: those of
// connect_with_timeout and open_sftp, "create remote failed: {}", "write remote failed: {}", "flush failed: {}",
// "close remote failed: {}".
asio::awaitable<Result<std::string>> upload_via_new_connection(ssh::ConnectParams params, std::string folder,
                                                               std::string file_name, std::string content);

// Removes, over a connection of its own, every entry of `folder` (relative to the login's home; leading and trailing
// '/' ignored) that the listing does not mark as a folder, and answers how many the server confirmed; see
// clear_listed_entries. Texts: those of connect_with_timeout and open_sftp.
asio::awaitable<Result<std::uint32_t>> clear_remote_dir(ssh::ConnectParams params, std::string folder);

// On an open session: lists "{home without trailing '/'}/{folder without leading or trailing '/'}" whole, then
// sends one REMOVE at a time for each entry that is neither "." nor ".." nor a folder by its permissions (an entry
// without permissions counts as a file), and answers how many the server answered with OK. A listing that fails
// answers 0.
asio::awaitable<std::uint32_t> clear_listed_entries(SftpSession& session, std::string home, std::string folder);

}  // namespace korvalin::sftp
