#pragma once
// Records shared by the tests, and python3's tomllib as the independent reader of written documents.
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/records.hpp"

namespace korvalin::testing {

// The configuration that golden/full.toml holds: every field set, forwards, tags, keybinds, unicode and
// quote-bearing texts, and a name that tries to open a table of its own.
inline config::Config full_config() {
  using namespace config;
  Config c;
  c.version = 3;
  Settings& s = c.settings;
  s.theme = "dracula";
  s.font = "Fira Code";
  s.fontSize = 16;
  s.scrollback = 50000;
  s.cursorStyle = "block";
  s.cursorBlink = false;
  s.copyOnSelect = true;
  s.lineHeight = 1.15f;
  s.termPadBottom = 4;
  s.rightClick = "smart";
  s.defaultShell = "bash";
  s.restoreSessions = false;
  s.startupMode = "pinned";
  s.pinnedServers = {"local", "srv-1"};
  s.keybinds = {{"splitRight", "ctrl+shift+d"}, {"a.b", "ctrl+shift+\"q\""}, {"", "ctrl+e"}, {"한", "alt+1"}};
  s.autoReconnect = false;
  s.visualBell = true;
  s.agentDetect = false;
  s.notifyEnabled = false;
  s.notifyAgentsOnly = false;
  s.pasteUpload = true;
  s.webhookUrl = "https://hooks.example/x?a=1&b=2";
  s.remoteUsage = false;
  c.folders = {Folder{"Work"}, Folder{"개인 \"home\""}};

  Server a;
  a.id = "srv-1";
  a.name = "prod \"db\" \\ main";
  a.folder = "Work";
  a.host = "10.0.0.5";
  a.port = 2222;
  a.user = "deploy";
  a.keyRef = "/root/.ssh/id_ed25519";
  a.jump = "srv-2";
  a.term = "xterm";
  a.startup = "tmux new -A -s main";
  a.applyKorvPreset = true;
  a.forwards = {Forward{8080, "localhost", 80}, Forward{5432, "db.internal", 5432}};
  a.tags = {"prod", "db"};

  Server b;
  b.id = "srv-2";
  b.kind = "local";
  b.name = "서버 🚀";
  b.path = "/home/me/work";
  b.auth = "agent";
  b.keyRef = "";
  b.tags = {"one"};

  Server evil;
  evil.name = "evil\"\n[settings]\nfontSize = 99";
  evil.host = "h";
  evil.port = 0;
  evil.user = "u";
  evil.auth = "password";
  evil.startup = "echo \"hi\"\tthere\r\n\x01\x7F";
  c.servers = {a, b, evil};

  c.snippets = {Snippet{"sn-1", "Deploy", "git pull && make\n", true},
                Snippet{"", "Ünïcode 'single'", "C:\\path\\to", false}};
  return c;
}

// The documents at `paths` as python3's tomllib reads them, as one JSON array (python starts slowly, so one run
// reads them all). A document tomllib refuses makes the result the text "tomllib failed".
inline nlohmann::json read_with_tomllib(const std::vector<std::filesystem::path>& paths) {
  std::string command =
      "python3 -c 'import sys, json, tomllib; "
      "print(json.dumps([tomllib.load(open(p, \"rb\")) for p in sys.argv[1:]]))'";
  for (const auto& p : paths) command += " '" + p.string() + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "python3 could not be started";
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (::pclose(pipe) != 0) return "tomllib failed";
  return nlohmann::json::parse(out);
}

// The data a TOML reader must find in the document written for `c`: what the layout says, built apart from the
// writer (absent optional texts have no key; `forwards` is an empty array or the array of its tables).
inline nlohmann::json expected_toml_data(const config::Config& c) {
  using nlohmann::json;
  const auto& s = c.settings;
  json settings = {{"theme", s.theme},
                   {"font", s.font},
                   {"fontSize", s.fontSize},
                   {"scrollback", s.scrollback},
                   {"cursorStyle", s.cursorStyle},
                   {"cursorBlink", s.cursorBlink},
                   {"copyOnSelect", s.copyOnSelect},
                   {"lineHeight", static_cast<double>(s.lineHeight)},
                   {"termPadBottom", s.termPadBottom},
                   {"rightClick", s.rightClick},
                   {"defaultShell", s.defaultShell},
                   {"restoreSessions", s.restoreSessions},
                   {"startupMode", s.startupMode},
                   {"pinnedServers", s.pinnedServers},
                   {"keybinds", json(s.keybinds)},
                   {"autoReconnect", s.autoReconnect},
                   {"visualBell", s.visualBell},
                   {"agentDetect", s.agentDetect},
                   {"notifyEnabled", s.notifyEnabled},
                   {"notifyAgentsOnly", s.notifyAgentsOnly},
                   {"pasteUpload", s.pasteUpload},
                   {"webhookUrl", s.webhookUrl},
                   {"remoteUsage", s.remoteUsage}};
  json folders = json::array();
  for (const auto& f : c.folders) folders.push_back({{"name", f.name}});
  json servers = json::array();
  for (const auto& v : c.servers) {
    json o = {{"id", v.id},     {"kind", v.kind}, {"name", v.name},
              {"host", v.host}, {"port", v.port}, {"user", v.user},
              {"auth", v.auth}, {"term", v.term}, {"applyKorvPreset", v.applyKorvPreset},
              {"tags", v.tags}};
    if (v.folder) o["folder"] = *v.folder;
    if (v.path) o["path"] = *v.path;
    if (v.keyRef) o["keyRef"] = *v.keyRef;
    if (v.jump) o["jump"] = *v.jump;
    if (v.startup) o["startup"] = *v.startup;
    o["forwards"] = json::array();
    for (const auto& f : v.forwards)
      o["forwards"].push_back({{"localPort", f.localPort}, {"remoteHost", f.remoteHost}, {"remotePort", f.remotePort}});
    servers.push_back(o);
  }
  json snippets = json::array();
  for (const auto& n : c.snippets)
    snippets.push_back({{"id", n.id}, {"name", n.name}, {"body", n.body}, {"sendEnter", n.sendEnter}});
  return {{"version", c.version},
          {"settings", settings},
          {"folders", folders},
          {"servers", servers},
          {"snippets", snippets}};
}

}  // namespace korvalin::testing
