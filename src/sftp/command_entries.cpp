// The SFTP commands: each one's name, mode and argument reading, next to the bodies it calls.
#include "sftp/commands.hpp"

namespace korvalin::sftp {
namespace {

// Reads "serverId" and passes it on; the other adapters take the session id that this command
// returns. `app` is held by value, so the coroutine's frame keeps the core alive until the awaited
// body has finished, and the same holds for the adapters below.
Task sftp_connect_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<SftpManager>();
  KV_CO_ARG(server_id, a.text("serverId"));
  co_return co_await sftp_connect(app->handle, std::move(manager), std::move(server_id));
}

Task sftp_list_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<SftpManager>();
  KV_CO_ARG(id, a.text("id"));
  KV_CO_ARG(path, a.text("path"));
  co_return co_await sftp_list(app->handle, std::move(manager), std::move(id), std::move(path));
}

// Remote is read first here because it is the source; sftp_upload_call reads local first. Both
// paths are strings, so the compiler would accept them swapped, and their order has to match the
// body's parameters by hand.
Task sftp_download_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<SftpManager>();
  KV_CO_ARG(id, a.text("id"));
  KV_CO_ARG(remote, a.text("remote"));
  KV_CO_ARG(local, a.text("local"));
  co_return co_await sftp_download(app->handle, std::move(manager), std::move(id), std::move(remote), std::move(local));
}

Task sftp_upload_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<SftpManager>();
  KV_CO_ARG(id, a.text("id"));
  KV_CO_ARG(local, a.text("local"));
  KV_CO_ARG(remote, a.text("remote"));
  co_return co_await sftp_upload(app->handle, std::move(manager), std::move(id), std::move(local), std::move(remote));
}

Task sftp_mkdir_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<SftpManager>();
  KV_CO_ARG(id, a.text("id"));
  KV_CO_ARG(path, a.text("path"));
  co_return co_await sftp_mkdir(app->handle, std::move(manager), std::move(id), std::move(path));
}

// `isDir` is the caller's word, under the same key that sftp_list puts into each row; nothing here
// asks the server. The body hands it on to the manager's remove.
Task sftp_remove_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<SftpManager>();
  KV_CO_ARG(id, a.text("id"));
  KV_CO_ARG(path, a.text("path"));
  KV_CO_ARG(is_dir, a.boolean("isDir"));
  co_return co_await sftp_remove(app->handle, std::move(manager), std::move(id), std::move(path), is_dir);
}

Task sftp_disconnect_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<SftpManager>();
  KV_CO_ARG(id, a.text("id"));
  co_return co_await sftp_disconnect(app->handle, std::move(manager), std::move(id));
}

Task sftp_edit_open_call(Args a, std::shared_ptr<AppCore> app) {
  auto manager = app->state.get<SftpManager>();
  KV_CO_ARG(id, a.text("id"));
  KV_CO_ARG(path, a.text("path"));
  co_return co_await sftp_edit_open(app->handle, std::move(manager), std::move(id), std::move(path));
}

// Each row ties a command's name to its adapter, so a new command needs both. The array has static
// storage, so a table that refers to it stays valid after command_entries returns.
constexpr CommandEntry kEntries[] = {
    CommandEntry::asynchronous("sftp_connect", &sftp_connect_call),
    CommandEntry::asynchronous("sftp_list", &sftp_list_call),
    CommandEntry::asynchronous("sftp_download", &sftp_download_call),
    CommandEntry::asynchronous("sftp_upload", &sftp_upload_call),
    CommandEntry::asynchronous("sftp_mkdir", &sftp_mkdir_call),
    CommandEntry::asynchronous("sftp_remove", &sftp_remove_call),
    CommandEntry::asynchronous("sftp_disconnect", &sftp_disconnect_call),
    CommandEntry::asynchronous("sftp_edit_open", &sftp_edit_open_call),
};

}  // namespace

CommandTable command_entries() { return kEntries; }

}  // namespace korvalin::sftp
