#pragma once
// The plug-ins' commands ("plugin:GROUP|COMMAND"): checked against the command authority, then run on the main
// thread by the plug-in that provides them.
#include <optional>
#include <string>
#include <string_view>

#include "core/outcome.hpp"
#include "shell/shell_state.hpp"

namespace korvalin::shell {

void call_plugin(Shell& shell, std::string_view name, const Json& args, Responder responder);

// The arguments of one plug-in call, refused with the same texts as the program's own commands.
class PluginArgs {
 public:
  PluginArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}
  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  // A nested object, or an empty one when absent or null.
  Result<Json> object(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;
  Error refuse(std::string_view key, std::string_view message) const;
  std::string_view command_;
  const Json& args_;
};

// The plug-ins, one file each.
void window_plugin(Shell& shell, std::string_view command, const PluginArgs& args, Responder responder);
void dialog_plugin(Shell& shell, std::string_view command, const PluginArgs& args, Responder responder);
void opener_plugin(Shell& shell, std::string_view command, const PluginArgs& args, Responder responder);
void notification_plugin(Shell& shell, std::string_view command, const PluginArgs& args, Responder responder);
void clipboard_plugin(Shell& shell, std::string_view command, const PluginArgs& args, Responder responder);

// Hands an address to the system's handler (recorded instead in automation mode). Used by the opener and for
// links the page may not follow itself.
Status open_external_uri(Shell& shell, std::string_view kind, const std::string& uri);
// The file: URI of a local path (GIO escapes it).
std::string file_uri(const std::string& path);

// Where a file dialog starts for its defaultPath. A bare name (no "/") is placed in the download folder when
// that is a folder, else in the home folder: never in the program's working folder, which the page knows nothing
// of. A path is kept as given.
std::string dialog_start_path(const std::string& default_path, const std::string& download_dir,
                              const std::string& home_dir);

// "plugin {} not found": a plug-in (or a command of it) that this shell does not provide.
std::string plugin_not_found(std::string_view what);

}  // namespace korvalin::shell
