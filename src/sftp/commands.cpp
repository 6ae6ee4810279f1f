/*
 * Bodies that carry a command's arguments to the SftpManager, await the work and shape its
 * outcome: JSON for a result, null for plain success, the lower layer's error text unchanged for a
 * failure. Sessions are named by the id that sftp_connect returns, which the other commands hand
 * back to the manager.
 */
#include "sftp/commands.hpp"

#include "sftp/edit.hpp"
#include "ssh/connect_params.hpp"

namespace korvalin::sftp {

namespace {

Outcome null_or(const Status& st) {
  if (!st) return err(st.error());
  return ok_null();
}

}  // namespace

Task sftp_connect(AppPtr, ManagerPtr manager, std::string server_id) {
  auto params = ssh::server_connect_params(server_id);
  if (!params) co_return err(params.error());
  auto opened = co_await manager->connect(std::move(*params));
  if (!opened) co_return err(opened.error());
  co_return OutJson{{"id", opened->first}, {"home", opened->second}};
}

Task sftp_list(AppPtr, ManagerPtr manager, std::string id, std::string path) {
  auto rows = co_await manager->list(id, path);
  if (!rows) co_return err(rows.error());
  // An explicit array, so a folder without rows still answers with an array.
  OutJson out = OutJson::array();
  for (const auto& r : *rows)
    out.push_back(
        OutJson{{"name", r.name}, {"path", r.path}, {"isDir", r.isDir}, {"size", r.size}, {"mtime", r.mtime}});
  co_return out;
}

Task sftp_download(AppPtr, ManagerPtr manager, std::string id, std::string remote, std::string local) {
  co_return null_or(co_await manager->download(id, remote, local));
}

Task sftp_upload(AppPtr, ManagerPtr manager, std::string id, std::string local, std::string remote) {
  co_return null_or(co_await manager->upload(id, local, remote));
}

Task sftp_mkdir(AppPtr, ManagerPtr manager, std::string id, std::string path) {
  co_return null_or(co_await manager->mkdir(id, path));
}

Task sftp_remove(AppPtr, ManagerPtr manager, std::string id, std::string path, bool is_dir) {
  co_return null_or(co_await manager->remove(id, path, is_dir));
}

Task sftp_disconnect(AppPtr, ManagerPtr manager, std::string id) {
  // No await and no error path: the caller gets null once the manager returns.
  manager->disconnect(id);
  co_return ok_null();
}

Task sftp_edit_open(AppPtr app, ManagerPtr manager, std::string id, std::string path) {
  auto conn = manager->get(id);
  if (!conn) co_return err(conn.error());
  // The shared connection moves into edit_open, so a disconnect during the download does not free
  // it under the copy.
  auto local = co_await edit_open(app, std::move(*conn), std::move(path));
  if (!local) co_return err(local.error());
  co_return OutJson(*local);
}

}  // namespace korvalin::sftp
