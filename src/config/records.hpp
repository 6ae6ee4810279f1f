#pragma once
// The records of servers.toml, with their defaults, and each record's field table: its keys, which are required,
// and its members, in the order in which both files and replies write them and in which a record given as an
// array lists them. The reader (both forms) and the two writers iterate the table; a field is declared once there.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "config/forward.hpp"

namespace korvalin::config {

inline std::string default_auth() { return "key"; }
inline std::string default_font() { return "JetBrains Mono"; }
inline std::string default_theme() { return "tokyo-night"; }
inline std::string default_right_click() { return "menu"; }
inline std::string default_cursor_style() { return "bar"; }
// The terminal type of a saved entry and of a connection when none is given.
inline std::string default_term() { return "xterm-256color"; }

// One field of a record: its key in both forms, the member it fills, and whether a record must name it.
template <class Rec, class T>
struct Field {
  using Record = Rec;
  using Type = T;
  std::string_view key;
  T Rec::*member;
  bool required = false;
};

template <class Rec, class T>
constexpr Field<Rec, T> field(std::string_view key, T Rec::*member) {
  return {key, member, false};
}
template <class Rec, class T>
constexpr Field<Rec, T> required(std::string_view key, T Rec::*member) {
  return {key, member, true};
}

// Specialised after each record: `fields` (a tuple of Field), and the descriptions the reader's refusals use.
template <class Rec>
struct Fields;

template <>
struct Fields<Forward> {
  static constexpr std::string_view type_description = "struct Forward";
  static constexpr std::string_view length_description = "struct Forward with 3 elements";
  static constexpr auto fields = std::tuple{
      required("localPort", &Forward::localPort),
      required("remoteHost", &Forward::remoteHost),
      required("remotePort", &Forward::remotePort),
  };
};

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

template <>
struct Fields<Settings> {
  static constexpr std::string_view type_description = "struct Settings";
  static constexpr std::string_view length_description = "";  // nothing is required
  static constexpr auto fields = std::tuple{
      field("theme", &Settings::theme),
      field("font", &Settings::font),
      field("fontSize", &Settings::fontSize),
      field("scrollback", &Settings::scrollback),
      field("cursorStyle", &Settings::cursorStyle),
      field("cursorBlink", &Settings::cursorBlink),
      field("copyOnSelect", &Settings::copyOnSelect),
      field("lineHeight", &Settings::lineHeight),
      field("termPadBottom", &Settings::termPadBottom),
      field("rightClick", &Settings::rightClick),
      field("defaultShell", &Settings::defaultShell),
      field("restoreSessions", &Settings::restoreSessions),
      field("startupMode", &Settings::startupMode),
      field("pinnedServers", &Settings::pinnedServers),
      field("keybinds", &Settings::keybinds),
      field("autoReconnect", &Settings::autoReconnect),
      field("visualBell", &Settings::visualBell),
      field("agentDetect", &Settings::agentDetect),
      field("notifyEnabled", &Settings::notifyEnabled),
      field("notifyAgentsOnly", &Settings::notifyAgentsOnly),
      field("pasteUpload", &Settings::pasteUpload),
      field("webhookUrl", &Settings::webhookUrl),
      field("remoteUsage", &Settings::remoteUsage),
  };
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

template <>
struct Fields<Server> {
  static constexpr std::string_view type_description = "struct Server";
  static constexpr std::string_view length_description = "struct Server with 16 elements";
  static constexpr auto fields = std::tuple{
      field("id", &Server::id),
      field("kind", &Server::kind),
      required("name", &Server::name),
      field("folder", &Server::folder),
      field("path", &Server::path),
      field("host", &Server::host),
      field("port", &Server::port),
      field("user", &Server::user),
      field("auth", &Server::auth),
      field("keyRef", &Server::keyRef),
      field("jump", &Server::jump),
      field("term", &Server::term),
      field("startup", &Server::startup),
      field("applyKorvPreset", &Server::applyKorvPreset),
      field("forwards", &Server::forwards),
      field("tags", &Server::tags),
  };
};

struct Folder {
  std::string name;

  bool operator==(const Folder&) const = default;
};

template <>
struct Fields<Folder> {
  static constexpr std::string_view type_description = "struct Folder";
  static constexpr std::string_view length_description = "struct Folder with 1 element";
  static constexpr auto fields = std::tuple{required("name", &Folder::name)};
};

struct Snippet {
  std::string id;
  std::string name;
  std::string body;
  bool sendEnter = false;

  bool operator==(const Snippet&) const = default;
};

template <>
struct Fields<Snippet> {
  static constexpr std::string_view type_description = "struct Snippet";
  static constexpr std::string_view length_description = "struct Snippet with 4 elements";
  static constexpr auto fields = std::tuple{
      field("id", &Snippet::id),
      required("name", &Snippet::name),
      required("body", &Snippet::body),
      field("sendEnter", &Snippet::sendEnter),
  };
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

template <>
struct Fields<Config> {
  static constexpr std::string_view type_description = "struct Config";
  static constexpr std::string_view length_description = "";  // nothing is required
  static constexpr auto fields = std::tuple{
      field("version", &Config::version), field("settings", &Config::settings), field("folders", &Config::folders),
      field("servers", &Config::servers), field("snippets", &Config::snippets),
  };
};

// Calls `visit(field)` for every field of `Rec`, in order.
template <class Rec, class F>
constexpr void for_each_field(F&& visit) {
  std::apply([&](const auto&... f) { (visit(f), ...); }, Fields<Rec>::fields);
}

// Calls `visit(field)` for the field at `index`; false when there is none.
template <class Rec, class F>
constexpr bool visit_field(std::size_t index, F&& visit) {
  return std::apply(
      [&](const auto&... f) {
    std::size_t i = 0;
    return ((i++ == index ? (visit(f), true) : false) || ...);
      },
      Fields<Rec>::fields);
}

template <class Rec>
constexpr std::size_t field_count = std::tuple_size_v<decltype(Fields<Rec>::fields)>;

// Whether `T` is a record with a field table (a nested record rather than a value).
template <class T>
concept Record = requires {
  Fields<T>::fields;
};

template <class T>
struct RecordListOf {
  using type = void;
};
template <Record R>
struct RecordListOf<std::vector<R>> {
  using type = R;
};
// Whether `T` is a list of records.
template <class T>
concept RecordList = !std::is_void_v<typename RecordListOf<T>::type>;

}  // namespace korvalin::config
