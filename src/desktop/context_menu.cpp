/*
 * Registers the program with file managers in two forms: verb keys in a per-user registry file and
 * a desktop entry. Installing writes each row's label, icon and command, then replaces the entry
 * file; removing goes through the same rows and then deletes the entry. Both forms pass the chosen
 * folder after --cwd, but each has its own quoting.
 */
#include "desktop/context_menu.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "config/paths.hpp"
#include "platform/atomic_file.hpp"
#include "platform/known_folders.hpp"
#include "util/sys_error.hpp"

namespace korvalin::desktop {
namespace {

// The tree sits in the configuration file's own folder: /a/b/servers.toml gives
// /a/b/registry.json.
platform::Registry registry_beside(const std::string& config_file) {
  return platform::Registry(std::filesystem::path(config_file).parent_path() / "registry.json");
}

// One argument of an Exec line: always quoted; inside the quotes ", `, $ and \ take a backslash, and % doubles.
std::string exec_quoted(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    // A single % would start a field code such as %f. The path /opt/a$b 100% comes out as
    // "/opt/a\$b 100%%", quotes included.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The escapes of a desktop-entry string value.
std::string value_escaped(std::string_view text) {
  std::string out;
  // One pass over the input, so a backslash added for one character is not escaped again.
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Replaces `path` with `text` by way of a synced temporary file beside it.
Status write_atomically(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  // Folders that already exist are no error here.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return err(os_error_text(ec.value()));
  auto plan = platform::plan_atomic_replace(path.string());
  if (!plan) return std::move(plan).take_error();
  if (auto st = platform::write_temporary(*plan, text, 0666, false); !st) return st;
  // A failed commit would leave the temporary file beside the target, so it is removed before the
  // error is returned.
  if (auto st = platform::commit_atomic_replace(*plan); !st) {
    ::unlink(plan->temporary.c_str());
    return st;
  }
  return ok_status();
}

Status write_row(platform::Registry& reg, const ContextMenuRow& row, std::string_view exe) {
  if (auto st = reg.create_key(row.key); !st) return err("create " + std::string(row.key) + ": " + st.error());
  if (auto st = reg.set_value(row.key, "", kContextMenuLabel); !st) return err("set label: " + st.error());
  if (auto st = reg.set_value(row.key, "Icon", exe); !st) return err("set icon: " + st.error());
  // The command line goes into a subkey of the verb, for example
  // Software\Classes\Drive\shell\Korvalin\command, which is created before its value is set.
  const std::string command_key = std::string(row.key) + "\\command";
  if (auto st = reg.create_key(command_key); !st) return err("create command: " + st.error());
  if (auto st = reg.set_value(command_key, "", context_menu_command_line(exe, row.placeholder)); !st)
    return err("set command: " + st.error());
  return ok_status();
}

}  // namespace

platform::Registry current_user_registry() { return registry_beside(config::config_file_path()); }

platform::Registry current_user_registry_for_probe() { return registry_beside(config::probe_config_file_path()); }

std::string context_menu_command_line(std::string_view exe, std::string_view placeholder) {
  return "\"" + std::string(exe) + "\" --cwd \"" + std::string(placeholder) + "\\.\"";
}

std::optional<std::filesystem::path> desktop_entry_path() {
  auto data = platform::local_data();
  if (!data) return std::nullopt;
  return *data / "applications" / "korvalin-open-folder.desktop";
}

// Exec is escaped twice, in this order, because a reader undoes the string escapes first and the
// argument quoting second: a $ in the path becomes \$ and then \\$. TryExec is a plain path and
// takes only the string escapes. %f stays outside the quotes, where the file manager expands it to
// one argument.
std::string desktop_entry_text(std::string_view exe) {
  // NoDisplay: the entry serves folders in the file manager; it is no launcher of its own. TryExec: once the
  // program is removed, file managers hide the entry left in the user's folder.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(kContextMenuLabel) +
         "\n"
         "TryExec=" +
         value_escaped(exe) +
         "\n"
         "Exec=" +
         value_escaped(exec_quoted(exe) + " --cwd %f") +
         "\n"
         "MimeType=inode/directory;\n"
         "NoDisplay=true\n";
}

Status install_context_menu(std::string_view exe) {
  auto reg = current_user_registry();
  for (const auto& row : kContextMenuRows)
    if (auto st = write_row(reg, row, exe); !st) return st;
  const auto entry = desktop_entry_path();
  if (!entry) return err("desktop entry: no home dir");
  if (auto st = write_atomically(*entry, desktop_entry_text(exe)); !st) return err("desktop entry: " + st.error());
  return ok_status();
}

void remove_context_menu() {
  auto reg = current_user_registry();
  // Results are dropped so that one missing key does not keep the other rows or the entry from
  // being removed.
  for (const auto& row : kContextMenuRows) (void)reg.delete_key(row.key);
  if (const auto entry = desktop_entry_path()) ::unlink(entry->c_str());
}

}  // namespace korvalin::desktop
