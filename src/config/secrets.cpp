#include "config/secrets.hpp"

#include <algorithm>

#include "config/commands.hpp"
#include "config/config_file.hpp"
#include "platform/credentials.hpp"

namespace korvalin::config {
namespace {

// Every secret of the program lives under this service, with the entry id as account.
constexpr std::string_view kService = "Korvalin";

}  // namespace

Result<std::optional<std::string>> read_secret(const std::string& account) {
  auto entry = platform::CredentialEntry::open(kService, account);
  if (!entry) return err("keyring: " + entry.error());
  auto secret = entry->get_secret();
  if (!secret) return err("keyring get: " + secret.error());
  return std::move(secret).value();
}

void delete_secret(const std::string& account) {
  // Called after the entry itself is gone: a secret that cannot be removed is left behind rather than failing
  // a deletion that already happened.
  auto entry = platform::CredentialEntry::open(kService, account);
  if (!entry) return;
  (void)entry->remove();
}

Outcome has_secret(const std::string& server_id) {
  auto secret = read_secret(server_id);
  if (!secret) return std::move(secret).take_error();
  return OutJson(secret->has_value());
}

Outcome set_secret(const std::string& server_id, const std::string& secret) {
  auto entry = platform::CredentialEntry::open(kService, server_id);
  if (!entry) return err("keyring: " + entry.error());
  if (auto stored = entry->set_secret(secret); !stored) return err("keyring set: " + stored.error());
  return ok_null();
}

Result<ssh::ConnectParams> server_connect_params(const std::string& server_id) {
  // No config_lock: this runs inside connects on worker threads, and the file is only ever replaced whole.
  auto config = load_config_file();
  if (!config) return std::move(config).take_error();
  const auto& servers = config->servers;
  const auto server = std::find_if(servers.begin(), servers.end(), [&](const Server& s) { return s.id == server_id; });
  if (server == servers.end()) return err("server not found");

  ssh::ConnectParams params;
  params.host = server->host;
  params.port = server->port;
  params.user = server->user;
  params.auth = server->auth;
  params.serverId = server->id;
  params.keyPath = server->keyRef;
  params.jumpServerId = server->jump;
  // Only these two methods use the stored secret; the store is not asked for any other (an agent entry still
  // resolves when the secret service is down).
  if (server->auth == "password" || server->auth == "key") {
    auto secret = read_secret(server->id);
    if (!secret) return std::move(secret).take_error();
    (server->auth == "password" ? params.password : params.passphrase) = std::move(secret).value();
  }
  // The entry's terminal type, startup command, preset and forwards belong to its own terminal pane; the
  // connections built from this (jump hosts, file transfers, uploads, usage scans) keep the defaults.
  return params;
}

}  // namespace korvalin::config
