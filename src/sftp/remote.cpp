/*
 * Builds SFTP sessions on SSH connections and does two one-off jobs with them: storing a text as a
 * remote file and clearing the files of a folder. connect_sftp makes the connection and lets
 * open_sftp start the session on it; the result bundles both in an SftpConn. The one-off jobs keep
 * that bundle in their coroutine frame, so the connection lasts as long as the work and is let go
 * on every return path.
 */
#include "sftp/remote.hpp"

#include "sftp/transfer.hpp"
#include "ssh/connect.hpp"

namespace korvalin::sftp {

asio::awaitable<Result<OpenedSftp>> open_sftp(const ssh::ConnectionPtr& handle) {
  auto channel = co_await handle->open_session();
  if (!channel) co_return err("open channel failed: " + channel.error());
  // The library waits for the server's answer to the request; a refusal is reported here.
  auto requested = co_await (*channel)->request_subsystem("sftp");
  if (!requested) co_return err("request sftp failed: " + requested.error());
  // The channel moves into the stream and the stream into the session, so from here on the
  // session's lifetime decides the channel's.
  auto session = co_await SftpSession::start(ssh::channel_stream(std::move(*channel)));
  if (!session) co_return err("sftp init failed: " + session.error());
  auto home = co_await (*session)->realpath(".");
  co_return OpenedSftp{std::move(*session), home ? std::move(*home) : std::string("/")};
}

asio::awaitable<Result<ConnectedSftp>> connect_sftp(ssh::ConnectParams params) {
  auto connected = co_await ssh::connect_with_timeout(std::move(params));
  if (!connected) co_return err(connected.error());
  auto opened = co_await open_sftp(connected->handle);
  if (!opened) co_return err(opened.error());
  // The session is the last member and is therefore released first, before the connections that
  // carry it.
  auto conn = std::make_shared<SftpConn>(
      SftpConn{std::move(connected->handle), std::move(connected->jump_handles), std::move(opened->session)});
  co_return ConnectedSftp{std::move(conn), std::move(opened->home)};
}

asio::awaitable<Result<std::string>> upload_via_new_connection(ssh::ConnectParams params, std::string folder,
                                                               std::string file_name, std::string content) {
  auto connected = co_await connect_sftp(std::move(params));
  if (!connected) co_return err(connected.error());
  SftpSession& session = *connected->conn->sftp_session;

  // Without its trailing '/', a home of "/" becomes empty, and "/" + component then gives "/a" and
  // not "//a".
  std::string base = connected->home;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::size_t start = 0;
  // For "a//b" the passes see "a", an empty part that is skipped, and "b"; `start` is then 5, past
  // the size of 4, and the loop ends. An empty folder takes one pass and adds nothing.
  while (start <= folder.size()) {
    const std::size_t slash = std::min(folder.find('/', start), folder.size());
    const std::string component = folder.substr(start, slash - start);
    start = slash + 1;
    if (component.empty()) continue;
    base += "/" + component;
    (void)co_await session.mkdir(base);  // an existing or refused folder shows at the create below
  }
  std::string remote_path = base + "/" + file_name;

  auto file = co_await session.open(remote_path, kOpenWriteCreateTruncate);
  if (!file) co_return err("create remote failed: " + file.error());
  UploadSource source{-1, content, 0};
  auto failure = co_await write_remote(**file, source);
  // The failing step picks the prefix; the text behind it is the one write_remote gave.
  if (failure) {
    switch (failure->step) {
      case UploadStep::Copy: co_return err("write remote failed: " + failure->text);
      case UploadStep::Flush: co_return err("flush failed: " + failure->text);
      case UploadStep::Close: co_return err("close remote failed: " + failure->text);
    }
  }
  co_return remote_path;
}

asio::awaitable<Result<std::uint32_t>> clear_remote_dir(ssh::ConnectParams params, std::string folder) {
  auto connected = co_await connect_sftp(std::move(params));
  if (!connected) co_return err(connected.error());
  co_return co_await clear_listed_entries(*connected->conn->sftp_session, std::move(connected->home),
                                          std::move(folder));
}

asio::awaitable<std::uint32_t> clear_listed_entries(SftpSession& session, std::string home, std::string folder) {
  std::string dir = std::move(home);
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  const std::size_t first = folder.find_first_not_of('/');
  const std::size_t last = folder.find_last_not_of('/');
  // "/a/b/" has first = 1 and last = 3, so 3 characters remain: "a/b". An empty folder, or one of
  // slashes only, names the home itself, whose files are then the ones removed.
  dir += "/" + (first == std::string::npos ? std::string() : folder.substr(first, last - first + 1));

  // The whole listing first: removing while a folder is being read may make the server skip entries.
  auto listing = co_await session.read_dir(dir);
  if (!listing) co_return 0;
  std::uint32_t count = 0;
  for (const DirEntry& entry : *listing) {
    // A symbolic link has type bits 0xA000, not 0x4000, so it is removed like a file.
    if (entry.name == "." || entry.name == ".." || entry.attrs.is_dir()) continue;
    const auto removed = co_await session.remove(dir + "/" + entry.name);
    // A refused removal is just not counted, and the loop goes on with the next entry.
    if (removed) ++count;
  }
  co_return count;
}

}  // namespace korvalin::sftp
