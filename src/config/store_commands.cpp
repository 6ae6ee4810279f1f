// The configuration commands that read or change servers.toml. Every change is one load-modify-save under
// config_lock, so a file that cannot be read fails the change and is never overwritten with defaults. Arguments
// are read before the lock is taken and replies are built after it is released.
#include <algorithm>
#include <mutex>

#include "config/catalogue.hpp"
#include "config/commands.hpp"
#include "config/config_file.hpp"
#include "config/json_form.hpp"
#include "config/lock.hpp"
#include "config/paths.hpp"
#include "config/secrets.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace korvalin::config {
namespace {

// Loads, applies `change`, saves; the first failure is the result.
template <class Change>
Status change_config(Change&& change) {
  std::lock_guard lock(config_lock());
  auto config = load_config_file();
  if (!config) return std::move(config).take_error();
  change(*config);
  return save_config_file(*config);
}

Outcome null_or_error(const Status& s) {
  if (!s) return err(s.error());
  return ok_null();
}

}  // namespace

Outcome load_config() {
  auto config = load_config_file();
  if (!config) return err(config.error());
  return config_to_json(*config);
}

Outcome config_path() { return OutJson(utf8_lossy(config_file_path())); }

Outcome save_server(const Json& argument) {
  auto read = server_from_json(argument);
  if (!read) return err(invalid_args("server", "save_server", read.error()));
  Server server = std::move(*read);
  // A new id is given before the lookup, so an entry stored with an empty id is never the one replaced.
  if (server.id.empty()) server.id = new_uuid_v4();
  const Status saved = change_config([&](Config& c) {
    const auto same =
        std::find_if(c.servers.begin(), c.servers.end(), [&](const Server& s) { return s.id == server.id; });
    if (same != c.servers.end()) *same = server;
    else c.servers.push_back(server);
  });
  if (!saved) return err(saved.error());
  return server_to_json(server);
}

Outcome delete_server(const std::string& id) {
  std::lock_guard lock(config_lock());  // held through the secret's deletion too
  auto config = load_config_file();
  if (!config) return err(config.error());
  std::erase_if(config->servers, [&](const Server& s) { return s.id == id; });
  if (auto saved = save_config_file(*config); !saved) return err(saved.error());
  delete_secret(id);  // only after the entry is gone from the file; a failure leaves an orphaned secret, not an error
  return ok_null();
}

Outcome save_server_order(const std::vector<std::string>& ids) {
  return null_or_error(change_config([&](Config& c) { sort_servers_by_ids(c.servers, ids); }));
}

Outcome save_folders(const std::vector<std::string>& names) {
  const auto kept = unique_folder_names(names);
  return null_or_error(change_config([&](Config& c) {
    c.folders.clear();
    for (const auto& name : kept) c.folders.push_back(Folder{name});
  }));
}

Outcome save_snippets(const Json& argument) {
  auto read = snippets_from_json(argument);
  if (!read) return err(invalid_args("snippets", "save_snippets", read.error()));
  std::vector<Snippet> snippets = std::move(*read);
  for (auto& s : snippets)
    if (s.id.empty()) s.id = new_uuid_v4();
  return null_or_error(change_config([&](Config& c) { c.snippets = snippets; }));
}

Outcome save_settings(const Json& argument) {
  // The load_config reply shows a non-finite lineHeight (hand-edited nan or inf) as null, and the settings window
  // sends it back as it got it: read that null as the default, or every later settings save would be refused.
  Json settings = argument;
  if (settings.is_object()) {
    if (auto it = settings.find("lineHeight"); it != settings.end() && it->is_null()) settings.erase(it);
  } else if (settings.is_array() && settings.size() > 7 && settings[7].is_null()) {
    settings[7] = Settings{}.lineHeight;
  }
  auto read = settings_from_json(settings);
  if (!read) return err(invalid_args("settings", "save_settings", read.error()));
  return null_or_error(change_config([&](Config& c) { c.settings = std::move(*read); }));
}

}  // namespace korvalin::config
