#pragma once
// The records of servers.toml, with their defaults. Fields are declared in the order in which both files and
// replies write them and in which a record given as an array lists them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/forward.hpp"
#include "ssh/connect_params.hpp"

namespace korvalin::config {

inline std::string default_auth() { return "key"; }
inline std::string default_font() { return "JetBrains Mono"; }
inline std::string default_theme() { return "tokyo-night"; }
inline std::string default_right_click() { return "menu"; }
inline std::string default_cursor_style() { return "bar"; }
using ssh::default_term;

struct Settings {
  std::string theme = default_theme();
  std::string font = default_font();
  std::uint32_t fontSize = 14;
  std::uint32_t scrollback = 100000;
  std::string cursorStyle = default_cursor_style();
  bool cursorBlink = true;
  bool copyOnSelect = false;
  float lineHeight = 1.0f;
  std::uint32_t termPadBottom = 0;
  std::string rightClick = default_right_click();
  std::string defaultShell;
  bool restoreSessions = true;
  std::string startupMode;
  std::vector<std::string> pinnedServers;
  std::map<std::string, std::string> keybinds;  // keeps no meaningful order; sorted is as good as any
  bool autoReconnect = true;
  bool visualBell = false;
  bool agentDetect = true;
  bool notifyEnabled = true;
  bool notifyAgentsOnly = true;
  bool pasteUpload = false;
  std::string webhookUrl;
  bool remoteUsage = true;

  bool operator==(const Settings&) const = default;
};

// One saved entry: an SSH server or a local folder. Only `name` is required.
struct Server {
  std::string id;
  std::string kind = "ssh";
  std::string name;
  std::optional<std::string> folder;
  std::optional<std::string> path;
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  std::string auth = default_auth();
  std::optional<std::string> keyRef;
  std::optional<std::string> jump;
  std::string term = default_term();
  std::optional<std::string> startup;
  bool applyKorvPreset = false;
  std::vector<Forward> forwards;
  std::vector<std::string> tags;

  bool operator==(const Server&) const = default;
};

struct Folder {
  std::string name;

  bool operator==(const Folder&) const = default;
};

struct Snippet {
  std::string id;
  std::string name;
  std::string body;
  bool sendEnter = false;

  bool operator==(const Snippet&) const = default;
};

// The root of servers.toml.
struct Config {
  std::uint32_t version = 1;
  Settings settings;
  std::vector<Folder> folders;
  std::vector<Server> servers;
  std::vector<Snippet> snippets;

  bool operator==(const Config&) const = default;
};

}  // namespace korvalin::config
