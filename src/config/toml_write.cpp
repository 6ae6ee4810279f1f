#include "config/toml_write.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

#include "util/utf8.hpp"

namespace korvalin::config {
namespace {

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

class Document {
 public:
  void header(std::string_view name) {
    text_ += '\n';
    text_ += name;
    text_ += '\n';
  }
  void key(std::string_view k, std::string_view raw_value) {
    text_ += k;
    text_ += " = ";
    text_ += raw_value;
    text_ += '\n';
  }
  void text(std::string_view k, std::string_view value) { key(k, toml_string(value)); }
  void optional(std::string_view k, const std::optional<std::string>& value) {
    if (value) text(k, *value);  // absent: the key is left out
  }
  void boolean(std::string_view k, bool value) { key(k, value ? "true" : "false"); }
  void number(std::string_view k, std::uint64_t value) { key(k, std::to_string(value)); }
  void texts(std::string_view k, const std::vector<std::string>& values) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on `"[" + std::string`.
    std::string list = "[";
    if (values.size() == 1) {
      list += toml_string(values[0]);
    } else if (values.size() > 1) {
      list += '\n';
      for (const auto& v : values) {
        list += "    ";
        list += toml_string(v);
        list += ",\n";
      }
    }
    list += ']';
    key(k, list);
  }

  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

void write_settings(Document& d, const Settings& s) {
  d.header("[settings]");
  d.text("theme", s.theme);
  d.text("font", s.font);
  d.number("fontSize", s.fontSize);
  d.number("scrollback", s.scrollback);
  d.text("cursorStyle", s.cursorStyle);
  d.boolean("cursorBlink", s.cursorBlink);
  d.boolean("copyOnSelect", s.copyOnSelect);
  d.key("lineHeight", toml_line_height(s.lineHeight));
  d.number("termPadBottom", s.termPadBottom);
  d.text("rightClick", s.rightClick);
  d.text("defaultShell", s.defaultShell);
  d.boolean("restoreSessions", s.restoreSessions);
  d.text("startupMode", s.startupMode);
  d.texts("pinnedServers", s.pinnedServers);
  d.boolean("autoReconnect", s.autoReconnect);
  d.boolean("visualBell", s.visualBell);
  d.boolean("agentDetect", s.agentDetect);
  d.boolean("notifyEnabled", s.notifyEnabled);
  d.boolean("notifyAgentsOnly", s.notifyAgentsOnly);
  d.boolean("pasteUpload", s.pasteUpload);
  d.text("webhookUrl", s.webhookUrl);
  d.boolean("remoteUsage", s.remoteUsage);
  // A table of its own: after a header every later key would belong to it.
  d.header("[settings.keybinds]");
  for (const auto& [action, keys] : s.keybinds) d.text(is_bare_key(action) ? action : toml_string(action), keys);
}

void write_server(Document& d, const Server& s) {
  d.header("[[servers]]");
  d.text("id", s.id);
  d.text("kind", s.kind);
  d.text("name", s.name);
  d.optional("folder", s.folder);
  d.optional("path", s.path);
  d.text("host", s.host);
  d.number("port", s.port);
  d.text("user", s.user);
  d.text("auth", s.auth);
  d.optional("keyRef", s.keyRef);
  d.optional("jump", s.jump);
  d.text("term", s.term);
  d.optional("startup", s.startup);
  d.boolean("applyKorvPreset", s.applyKorvPreset);
  if (s.forwards.empty()) d.key("forwards", "[]");
  // tags before the forward tables: written after them it would become a key of the last forward.
  d.texts("tags", s.tags);
  for (const auto& f : s.forwards) {
    d.header("[[servers.forwards]]");
    d.number("localPort", f.localPort);
    d.text("remoteHost", f.remoteHost);
    d.number("remotePort", f.remotePort);
  }
}

}  // namespace

std::string toml_string(std::string_view text) {
  const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  std::string out = "\"";
  for (const char ch : valid) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char hex[] = "0123456789ABCDEF";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string toml_line_height(float value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value));
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";  // a TOML float needs a fraction or an exponent
  return s;
}

std::string config_to_toml(const Config& c) {
  Document d;
  d.number("version", c.version);
  if (c.folders.empty()) d.key("folders", "[]");
  if (c.servers.empty()) d.key("servers", "[]");
  if (c.snippets.empty()) d.key("snippets", "[]");
  write_settings(d, c.settings);
  for (const auto& f : c.folders) {
    d.header("[[folders]]");
    d.text("name", f.name);
  }
  for (const auto& s : c.servers) write_server(d, s);
  for (const auto& s : c.snippets) {
    d.header("[[snippets]]");
    d.text("id", s.id);
    d.text("name", s.name);
    d.text("body", s.body);
    d.boolean("sendEnter", s.sendEnter);
  }
  return d.take();
}

}  // namespace korvalin::config
