#include "config/json_form.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "app/json_read.hpp"
#include "config/forward.hpp"
#include "config/record_reader.hpp"

namespace korvalin::config {
namespace {

struct JsonForm {
  using Node = Json;
  static constexpr bool kExtraElementsAllowed = false;

  static bool is_map(const Node& n) { return n.is_object(); }
  static bool is_sequence(const Node& n) { return n.is_array(); }
  static std::size_t length(const Node& n) { return n.size(); }
  static const Node& element(const Node& n, std::size_t i) { return n[i]; }
  static Error fault(const Node&, std::string message) { return err(std::move(message)); }
  static std::string describe(const Node& n) { return json_read::describe_found(n); }

  // A parsed object holds its members in ascending byte order of their keys: that is the reading order.
  template <class F>
  static Status members(const Node& n, F&& visit) {
    for (auto it = n.begin(); it != n.end(); ++it) {
      Status s = visit(it.key(), it.value());
      if (!s) return s;
    }
    return ok_status();
  }

  static Result<std::string> text(const Node& n) { return json_read::read_string(n); }
  static Result<std::optional<std::string>> optional_text(const Node& n) {
    if (n.is_null()) return std::optional<std::string>{};
    auto t = json_read::read_string(n);
    if (!t) return std::move(t).take_error();
    return std::optional<std::string>(std::move(*t));
  }
  static Result<std::uint16_t> u16(const Node& n) { return json_read::read_u16(n); }
  static Result<std::uint32_t> u32(const Node& n) { return json_read::read_u32(n); }
  static Result<float> f32(const Node& n) { return json_read::read_f32(n); }
  static Result<bool> boolean(const Node& n) { return json_read::read_bool(n); }
  static Result<std::vector<std::string>> text_list(const Node& n) { return json_read::read_string_list(n); }
  static Result<std::map<std::string, std::string>> text_map(const Node& n) {
    if (!n.is_object()) return err(json_read::invalid_type(n, "a map"));
    std::map<std::string, std::string> out;
    for (auto it = n.begin(); it != n.end(); ++it) {
      auto t = json_read::read_string(it.value());
      if (!t) return std::move(t).take_error();
      out.emplace(it.key(), std::move(*t));
    }
    return out;
  }
};

OutJson optional_to_json(const std::optional<std::string>& text) {
  return text ? OutJson(*text) : OutJson(nullptr);
}

OutJson texts_to_json(const std::vector<std::string>& texts) {
  OutJson a = OutJson::array();
  for (const auto& t : texts) a.push_back(t);
  return a;
}

}  // namespace

Result<std::vector<Forward>> forward_from_json(const nlohmann::json& value) {
  return reader::read_record_list<JsonForm, Forward>(value);
}

Result<Server> server_from_json(const Json& value) { return reader::read_record<JsonForm, Server>(value); }
Result<Settings> settings_from_json(const Json& value) { return reader::read_record<JsonForm, Settings>(value); }
Result<Snippet> snippet_from_json(const Json& value) { return reader::read_record<JsonForm, Snippet>(value); }
Result<std::vector<Snippet>> snippets_from_json(const Json& value) {
  return reader::read_record_list<JsonForm, Snippet>(value);
}

OutJson line_height_to_json(float line_height) {
  if (!std::isfinite(line_height)) return nullptr;
  // The shortest text of the 32-bit value, carried as the double it spells, which the writer prints the same way
  // (with ".0" for a whole number).
  char buf[64];
  const auto written = std::to_chars(buf, buf + sizeof buf, line_height);
  double spelled = 0;
  std::from_chars(buf, written.ptr, spelled);  // locale-independent, unlike strtod
  return spelled;
}

OutJson keybinds_to_json(const std::map<std::string, std::string>& keybinds) {
  OutJson o = OutJson::object();
  for (const auto& [action, keys] : keybinds) o[action] = keys;
  return o;
}

OutJson forwards_to_json(const std::vector<Forward>& forwards) {
  OutJson a = OutJson::array();
  for (const auto& f : forwards)
    a.push_back(OutJson{{"localPort", f.localPort}, {"remoteHost", f.remoteHost}, {"remotePort", f.remotePort}});
  return a;
}

OutJson snippets_to_json(const std::vector<Snippet>& snippets) {
  OutJson a = OutJson::array();
  for (const auto& s : snippets)
    a.push_back(OutJson{{"id", s.id}, {"name", s.name}, {"body", s.body}, {"sendEnter", s.sendEnter}});
  return a;
}

OutJson server_to_json(const Server& s) {
  OutJson o = OutJson::object();
  o["id"] = s.id;
  o["kind"] = s.kind;
  o["name"] = s.name;
  o["folder"] = optional_to_json(s.folder);
  o["path"] = optional_to_json(s.path);
  o["host"] = s.host;
  o["port"] = s.port;
  o["user"] = s.user;
  o["auth"] = s.auth;
  o["keyRef"] = optional_to_json(s.keyRef);
  o["jump"] = optional_to_json(s.jump);
  o["term"] = s.term;
  o["startup"] = optional_to_json(s.startup);
  o["applyKorvPreset"] = s.applyKorvPreset;
  o["forwards"] = forwards_to_json(s.forwards);
  o["tags"] = texts_to_json(s.tags);
  return o;
}

OutJson settings_to_json(const Settings& s) {
  OutJson o = OutJson::object();
  o["theme"] = s.theme;
  o["font"] = s.font;
  o["fontSize"] = s.fontSize;
  o["scrollback"] = s.scrollback;
  o["cursorStyle"] = s.cursorStyle;
  o["cursorBlink"] = s.cursorBlink;
  o["copyOnSelect"] = s.copyOnSelect;
  o["lineHeight"] = line_height_to_json(s.lineHeight);
  o["termPadBottom"] = s.termPadBottom;
  o["rightClick"] = s.rightClick;
  o["defaultShell"] = s.defaultShell;
  o["restoreSessions"] = s.restoreSessions;
  o["startupMode"] = s.startupMode;
  o["pinnedServers"] = texts_to_json(s.pinnedServers);
  o["keybinds"] = keybinds_to_json(s.keybinds);
  o["autoReconnect"] = s.autoReconnect;
  o["visualBell"] = s.visualBell;
  o["agentDetect"] = s.agentDetect;
  o["notifyEnabled"] = s.notifyEnabled;
  o["notifyAgentsOnly"] = s.notifyAgentsOnly;
  o["pasteUpload"] = s.pasteUpload;
  o["webhookUrl"] = s.webhookUrl;
  o["remoteUsage"] = s.remoteUsage;
  return o;
}

OutJson config_to_json(const Config& c) {
  OutJson o = OutJson::object();
  o["version"] = c.version;
  o["settings"] = settings_to_json(c.settings);
  OutJson folders = OutJson::array();
  for (const auto& f : c.folders) folders.push_back(OutJson{{"name", f.name}});
  o["folders"] = std::move(folders);
  OutJson servers = OutJson::array();
  for (const auto& s : c.servers) servers.push_back(server_to_json(s));
  o["servers"] = std::move(servers);
  o["snippets"] = snippets_to_json(c.snippets);
  return o;
}

}  // namespace korvalin::config
