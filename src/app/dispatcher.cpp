#include "app/dispatcher.hpp"

#include <array>
#include <exception>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/json_read.hpp"
#include "app/own_commands.hpp"
#include "app/runtime.hpp"
#include "config/commands.hpp"
#include "desktop/commands.hpp"
#include "local/commands.hpp"
#include "session/commands.hpp"
#include "sftp/commands.hpp"
#include "ssh/commands.hpp"
#include "usage/commands.hpp"

namespace korvalin {
namespace {

enum Cmd : std::size_t {
  LoadConfig, ConfigPath, SaveServer, DeleteServer, SaveServerOrder, SaveFolders, SaveSnippets, SaveSettings,
  SetSecret, HasSecret, ForgetHostKey, ImportSshConfig, TakeInitialCwd, SaveTextFile, ContextMenuInstalled,
  SetContextMenu,
  SshConnect, LocalConnect, SshSend, SshResize, SshDisconnect, SftpConnect, SftpList, SftpDownload, SftpUpload,
  SftpMkdir, SftpRemove, SftpDisconnect, SftpEditOpen, UploadLocalImage, UploadImageBytes, UploadClipboardImage,
  ClearPasteImages, SendWebhook, UsageToday, UsageRemote,
  SessionAck,
  kCount
};

constexpr std::array<CommandInfo, kCount> kCommands{{
    {"load_config", CommandMode::Sync},
    {"config_path", CommandMode::Sync},
    {"save_server", CommandMode::Sync},
    {"delete_server", CommandMode::Sync},
    {"save_server_order", CommandMode::Sync},
    {"save_folders", CommandMode::Sync},
    {"save_snippets", CommandMode::Sync},
    {"save_settings", CommandMode::Sync},
    {"set_secret", CommandMode::Sync},
    {"has_secret", CommandMode::Sync},
    {"forget_host_key", CommandMode::Sync},
    {"import_ssh_config", CommandMode::Sync},
    {"take_initial_cwd", CommandMode::Sync},
    {"save_text_file", CommandMode::Sync},
    {"context_menu_installed", CommandMode::Sync},
    {"set_context_menu", CommandMode::Sync},
    {"ssh_connect", CommandMode::Async},
    {"local_connect", CommandMode::Async},
    {"ssh_send", CommandMode::Async},
    {"ssh_resize", CommandMode::Async},
    {"ssh_disconnect", CommandMode::Async},
    {"sftp_connect", CommandMode::Async},
    {"sftp_list", CommandMode::Async},
    {"sftp_download", CommandMode::Async},
    {"sftp_upload", CommandMode::Async},
    {"sftp_mkdir", CommandMode::Async},
    {"sftp_remove", CommandMode::Async},
    {"sftp_disconnect", CommandMode::Async},
    {"sftp_edit_open", CommandMode::Async},
    {"upload_local_image", CommandMode::Async},
    {"upload_image_bytes", CommandMode::Async},
    {"upload_clipboard_image", CommandMode::Async},
    {"clear_paste_images", CommandMode::Async},
    {"send_webhook", CommandMode::Async},
    {"usage_today", CommandMode::Async},
    {"usage_remote", CommandMode::Async},
    // Output flow control: the page acknowledges session output its terminal has taken.
    {"session_ack", CommandMode::Sync},
}};

constexpr std::size_t kMinName = 8, kMaxName = 22;

// Commands grouped by name length, so a lookup compares only names of the right length and allocates nothing.
struct LengthIndex {
  std::array<std::array<std::uint8_t, kCount>, kMaxName + 1> ids{};
  std::array<std::uint8_t, kMaxName + 1> count{};
};
constexpr LengthIndex make_length_index() {
  LengthIndex idx{};
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::size_t n = kCommands[i].name.size();
    idx.ids[n][idx.count[n]++] = static_cast<std::uint8_t>(i);
  }
  return idx;
}
constexpr LengthIndex kByLength = make_length_index();
static_assert([] {
  for (const auto& c : kCommands)
    if (c.name.size() < kMinName || c.name.size() > kMaxName) return false;
  return true;
}());

// Reads the arguments of one call; every refusal is already wrapped in the invalid-args text.
class Args {
 public:
  Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

  // The value under `key`; nullptr when the key is missing (or the payload is not an object) and `optional`.
  Result<const Json*> value(std::string_view key, bool optional = false) const {
    if (std::holds_alternative<BytesPayload>(payload_))
      return refuse(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                             " but the IPC call used a bytes payload");
    const Json& obj = std::get<Json>(payload_);
    if (obj.is_object()) {
      auto it = obj.find(std::string(key));
      if (it != obj.end()) return &*it;
    }
    if (optional) return static_cast<const Json*>(nullptr);
    return refuse(key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }

  template <class T>
  Result<T> typed(std::string_view key, Result<T> (*reader)(const Json&)) const {
    auto v = value(key);
    if (!v) return std::move(v).take_error();
    auto r = reader(**v);
    if (!r) return refuse(key, r.error());
    return r;
  }

  Result<std::string> text(std::string_view key) const { return typed(key, &json_read::read_string); }
  Result<bool> boolean(std::string_view key) const { return typed(key, &json_read::read_bool); }
  Result<std::uint16_t> u16(std::string_view key) const { return typed(key, &json_read::read_u16); }
  Result<std::uint32_t> u32(std::string_view key) const { return typed(key, &json_read::read_u32); }
  Result<std::uint64_t> u64(std::string_view key) const { return typed(key, &json_read::read_u64); }
  Result<std::vector<std::string>> text_list(std::string_view key) const {
    return typed(key, &json_read::read_string_list);
  }

  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    auto v = value(key, true);
    if (!v) return std::move(v).take_error();
    const Json* j = *v;
    if (j == nullptr || j->is_null()) return std::optional<std::string>{};
    if (!j->is_string()) return refuse(key, json_read::invalid_type(*j, "a string"));
    return std::optional<std::string>(j->get<std::string>());
  }

  // A record: the raw value, read by the body with the record's own rules.
  Result<Json> record(std::string_view key) const {
    auto v = value(key);
    if (!v) return std::move(v).take_error();
    return **v;
  }

 private:
  Error refuse(std::string_view key, std::string_view message) const {
    return err(invalid_args(key, command_, message));
  }
  std::string_view command_;
  const Payload& payload_;
};

#define KV_ARG(var, expr)                                    \
  auto var##_read = (expr);                                  \
  if (!var##_read) return std::move(var##_read).take_error(); \
  auto var = std::move(var##_read).value()

Outcome run_sync(std::size_t cmd, const Args& a, AppCore& app) {
  switch (cmd) {
    case LoadConfig: return config::load_config();
    case ConfigPath: return config::config_path();
    case SaveServer: {
      KV_ARG(server, a.record("server"));
      return config::save_server(server);
    }
    case DeleteServer: {
      KV_ARG(id, a.text("id"));
      return config::delete_server(id);
    }
    case SaveServerOrder: {
      KV_ARG(ids, a.text_list("ids"));
      return config::save_server_order(ids);
    }
    case SaveFolders: {
      KV_ARG(folders, a.text_list("folders"));
      return config::save_folders(folders);
    }
    case SaveSnippets: {
      KV_ARG(snippets, a.record("snippets"));
      return config::save_snippets(snippets);
    }
    case SaveSettings: {
      KV_ARG(settings, a.record("settings"));
      return config::save_settings(settings);
    }
    case SetSecret: {
      KV_ARG(server_id, a.text("serverId"));
      KV_ARG(secret, a.text("secret"));
      return config::set_secret(server_id, secret);
    }
    case HasSecret: {
      KV_ARG(server_id, a.text("serverId"));
      return config::has_secret(server_id);
    }
    case ForgetHostKey: {
      KV_ARG(host, a.text("host"));
      KV_ARG(port, a.u16("port"));
      return config::forget_host_key(host, port);
    }
    case ImportSshConfig: return config::import_ssh_config();
    case TakeInitialCwd: return take_initial_cwd();
    case SaveTextFile: {
      KV_ARG(path, a.text("path"));
      KV_ARG(contents, a.text("contents"));
      return save_text_file(path, contents);
    }
    case ContextMenuInstalled: return context_menu_installed();
    case SetContextMenu: {
      KV_ARG(enabled, a.boolean("enabled"));
      return desktop::set_context_menu(enabled);
    }
    case SessionAck: {
      KV_ARG(sid, a.text("sessionId"));
      KV_ARG(bytes, a.u64("bytes"));
      auto manager = app.state.get<session::SessionManager>();
      if (!manager) return ok_null();
      return session::session_ack(*manager, sid, bytes);
    }
    default: return err("not a synchronous command");
  }
}

#define KV_CO_ARG(var, expr)                                        \
  auto var##_read = (expr);                                         \
  if (!var##_read) co_return std::move(var##_read).take_error();    \
  auto var = std::move(var##_read).value()

Task run_async_body(std::size_t cmd, const Args& a, std::shared_ptr<AppCore> app) {
  AppPtr h = app->handle;
  switch (cmd) {
    case SshConnect: {
      auto manager = app->state.get<session::SessionManager>();
      KV_CO_ARG(params, a.record("params"));
      co_return co_await ssh::ssh_connect(h, manager, std::move(params));
    }
    case LocalConnect: {
      auto manager = app->state.get<session::SessionManager>();
      KV_CO_ARG(params, a.record("params"));
      co_return co_await local::local_connect(h, manager, std::move(params));
    }
    case SshSend: {
      auto manager = app->state.get<session::SessionManager>();
      KV_CO_ARG(sid, a.text("sessionId"));
      KV_CO_ARG(b64, a.text("b64"));
      co_return co_await session::send_input(h, manager, std::move(sid), std::move(b64));
    }
    case SshResize: {
      auto manager = app->state.get<session::SessionManager>();
      KV_CO_ARG(sid, a.text("sessionId"));
      KV_CO_ARG(cols, a.u32("cols"));
      KV_CO_ARG(rows, a.u32("rows"));
      co_return co_await session::resize_terminal(h, manager, std::move(sid), cols, rows);
    }
    case SshDisconnect: {
      auto manager = app->state.get<session::SessionManager>();
      KV_CO_ARG(sid, a.text("sessionId"));
      co_return co_await session::close_session(h, manager, std::move(sid));
    }
    case SftpConnect: {
      auto manager = app->state.get<sftp::SftpManager>();
      KV_CO_ARG(server_id, a.text("serverId"));
      co_return co_await sftp::sftp_connect(h, manager, std::move(server_id));
    }
    case SftpList: {
      auto manager = app->state.get<sftp::SftpManager>();
      KV_CO_ARG(id, a.text("id"));
      KV_CO_ARG(path, a.text("path"));
      co_return co_await sftp::sftp_list(h, manager, std::move(id), std::move(path));
    }
    case SftpDownload: {
      auto manager = app->state.get<sftp::SftpManager>();
      KV_CO_ARG(id, a.text("id"));
      KV_CO_ARG(remote, a.text("remote"));
      KV_CO_ARG(local, a.text("local"));
      co_return co_await sftp::sftp_download(h, manager, std::move(id), std::move(remote), std::move(local));
    }
    case SftpUpload: {
      auto manager = app->state.get<sftp::SftpManager>();
      KV_CO_ARG(id, a.text("id"));
      KV_CO_ARG(local, a.text("local"));
      KV_CO_ARG(remote, a.text("remote"));
      co_return co_await sftp::sftp_upload(h, manager, std::move(id), std::move(local), std::move(remote));
    }
    case SftpMkdir: {
      auto manager = app->state.get<sftp::SftpManager>();
      KV_CO_ARG(id, a.text("id"));
      KV_CO_ARG(path, a.text("path"));
      co_return co_await sftp::sftp_mkdir(h, manager, std::move(id), std::move(path));
    }
    case SftpRemove: {
      auto manager = app->state.get<sftp::SftpManager>();
      KV_CO_ARG(id, a.text("id"));
      KV_CO_ARG(path, a.text("path"));
      KV_CO_ARG(is_dir, a.boolean("isDir"));
      co_return co_await sftp::sftp_remove(h, manager, std::move(id), std::move(path), is_dir);
    }
    case SftpDisconnect: {
      auto manager = app->state.get<sftp::SftpManager>();
      KV_CO_ARG(id, a.text("id"));
      co_return co_await sftp::sftp_disconnect(h, manager, std::move(id));
    }
    case SftpEditOpen: {
      auto manager = app->state.get<sftp::SftpManager>();
      KV_CO_ARG(id, a.text("id"));
      KV_CO_ARG(path, a.text("path"));
      co_return co_await sftp::sftp_edit_open(h, manager, std::move(id), std::move(path));
    }
    case UploadLocalImage: {
      KV_CO_ARG(server_id, a.optional_text("serverId"));
      KV_CO_ARG(path, a.text("path"));
      co_return co_await desktop::upload_local_image(h, std::move(server_id), std::move(path));
    }
    case UploadImageBytes: {
      KV_CO_ARG(server_id, a.optional_text("serverId"));
      KV_CO_ARG(b64, a.text("b64"));
      KV_CO_ARG(ext, a.text("ext"));
      co_return co_await desktop::upload_image_bytes(h, std::move(server_id), std::move(b64), std::move(ext));
    }
    case UploadClipboardImage: {
      KV_CO_ARG(server_id, a.optional_text("serverId"));
      co_return co_await desktop::upload_clipboard_image(h, std::move(server_id));
    }
    case ClearPasteImages: {
      KV_CO_ARG(server_id, a.optional_text("serverId"));
      co_return co_await desktop::clear_paste_images(h, std::move(server_id));
    }
    case SendWebhook: {
      KV_CO_ARG(url, a.text("url"));
      KV_CO_ARG(text, a.text("text"));
      co_return co_await desktop::send_webhook(h, std::move(url), std::move(text));
    }
    case UsageToday: co_return co_await usage::usage_today(h);
    case UsageRemote: {
      KV_CO_ARG(server_id, a.text("serverId"));
      co_return co_await usage::usage_remote(h, std::move(server_id));
    }
    default: co_return err("not an asynchronous command");
  }
}

asio::awaitable<void> run_async(std::size_t cmd, Call call, std::shared_ptr<AppCore> app) {
  Outcome outcome = err("command ended without a reply");
  try {
    const Args args(kCommands[cmd].name, call.payload);
    outcome = co_await run_async_body(cmd, args, std::move(app));
  } catch (const std::exception& e) {
    outcome = err(e.what());
  } catch (...) {
    outcome = err("command failed");
  }
  call.responder.reply(outcome);
}

}  // namespace

std::optional<std::size_t> match_command(std::string_view name) {
  const std::size_t n = name.size();
  if (n < kMinName || n > kMaxName) return std::nullopt;
  for (std::size_t k = 0; k < kByLength.count[n]; ++k) {
    const std::size_t i = kByLength.ids[n][k];
    if (kCommands[i].name == name) return i;
  }
  return std::nullopt;
}

const CommandInfo& command_info(std::size_t index) { return kCommands.at(index); }
std::size_t command_count() { return kCount; }

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool invoke_handler(Call call, const std::shared_ptr<AppCore>& app) {
  const auto cmd = match_command(call.command);
  if (!cmd) {
    // The call's reply channel travels with it, so the refusal the shell owes is sent from here.
    call.responder.reject(command_not_found(call.command));
    return false;
  }
  if (kCommands[*cmd].mode == CommandMode::Sync) {
    Outcome outcome = err("command failed");
    try {
      outcome = run_sync(*cmd, Args(kCommands[*cmd].name, call.payload), *app);
    } catch (const std::exception& e) {
      outcome = err(e.what());
    } catch (...) {
    }
    call.responder.reply(outcome);
    return true;
  }
  asio::co_spawn(runtime_executor(), run_async(*cmd, std::move(call), app), asio::detached);
  return true;
}

void setup(AppCore& app) {
  app.state.manage(std::make_shared<session::SessionManager>());
  app.state.manage(std::make_shared<sftp::SftpManager>());
}

}  // namespace korvalin
