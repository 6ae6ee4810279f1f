#pragma once
// One reader for every record in both outside forms (TOML and JSON). A form is an adapter `A` with:
//   Node; kExtraElementsAllowed; is_map, is_sequence, length, element, members (in the form's order);
//   describe (the found-value text of the messages); fault (turns a message about a node into the form's error);
//   the value readers text, optional_text, u16, u32, f32, boolean, text_list, text_map.
// Each record states its keys, which of them are required, its descriptions and how each field is read, once.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "app/json_read.hpp"
#include "config/records.hpp"
#include "util/result.hpp"

namespace korvalin::config::reader {

template <class Rec>
struct Shape;

template <class A, class Rec>
Result<Rec> read_record(const typename A::Node& node);

// A list of records: a sequence whose every element is one record.
template <class A, class Rec>
Result<std::vector<Rec>> read_record_list(const typename A::Node& node) {
  if (!A::is_sequence(node)) return A::fault(node, json_read::invalid_type_text(A::describe(node), "a sequence"));
  std::vector<Rec> out;
  const std::size_t n = A::length(node);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto r = read_record<A, Rec>(A::element(node, i));
    if (!r) return std::move(r).take_error();
    out.push_back(std::move(*r));
  }
  return out;
}

template <class T>
Status set(T& field, Result<T> read) {
  if (!read) return std::move(read).take_error();
  field = std::move(*read);
  return ok_status();
}

template <>
struct Shape<Forward> {
  static constexpr std::array<std::string_view, 3> keys{"localPort", "remoteHost", "remotePort"};
  static constexpr std::array<bool, 3> required{true, true, true};
  static constexpr std::string_view type_description = "struct Forward";
  static constexpr std::string_view length_description = "struct Forward with 3 elements";

  template <class A>
  static Status read(Forward& r, std::size_t field, const typename A::Node& v) {
    switch (field) {
      case 0: return set(r.localPort, A::u16(v));
      case 1: return set(r.remoteHost, A::text(v));
      default: return set(r.remotePort, A::u16(v));
    }
  }
};

template <>
struct Shape<Folder> {
  static constexpr std::array<std::string_view, 1> keys{"name"};
  static constexpr std::array<bool, 1> required{true};
  static constexpr std::string_view type_description = "struct Folder";
  static constexpr std::string_view length_description = "struct Folder with 1 element";

  template <class A>
  static Status read(Folder& r, std::size_t, const typename A::Node& v) {
    return set(r.name, A::text(v));
  }
};

template <>
struct Shape<Snippet> {
  static constexpr std::array<std::string_view, 4> keys{"id", "name", "body", "sendEnter"};
  static constexpr std::array<bool, 4> required{false, true, true, false};
  static constexpr std::string_view type_description = "struct Snippet";
  static constexpr std::string_view length_description = "struct Snippet with 4 elements";

  template <class A>
  static Status read(Snippet& r, std::size_t field, const typename A::Node& v) {
    switch (field) {
      case 0: return set(r.id, A::text(v));
      case 1: return set(r.name, A::text(v));
      case 2: return set(r.body, A::text(v));
      default: return set(r.sendEnter, A::boolean(v));
    }
  }
};

template <>
struct Shape<Server> {
  static constexpr std::array<std::string_view, 16> keys{
      "id",   "kind",   "name", "folder", "path",    "host",            "port",     "user",
      "auth", "keyRef", "jump", "term",   "startup", "applyKorvPreset", "forwards", "tags"};
  static constexpr std::array<bool, 16> required{false, false, true};  // only `name`
  static constexpr std::string_view type_description = "struct Server";
  static constexpr std::string_view length_description = "struct Server with 16 elements";

  template <class A>
  static Status read(Server& r, std::size_t field, const typename A::Node& v) {
    switch (field) {
      case 0: return set(r.id, A::text(v));
      case 1: return set(r.kind, A::text(v));
      case 2: return set(r.name, A::text(v));
      case 3: return set(r.folder, A::optional_text(v));
      case 4: return set(r.path, A::optional_text(v));
      case 5: return set(r.host, A::text(v));
      case 6: return set(r.port, A::u16(v));
      case 7: return set(r.user, A::text(v));
      case 8: return set(r.auth, A::text(v));
      case 9: return set(r.keyRef, A::optional_text(v));
      case 10: return set(r.jump, A::optional_text(v));
      case 11: return set(r.term, A::text(v));
      case 12: return set(r.startup, A::optional_text(v));
      case 13: return set(r.applyKorvPreset, A::boolean(v));
      case 14: return set(r.forwards, read_record_list<A, Forward>(v));
      default: return set(r.tags, A::text_list(v));
    }
  }
};

template <>
struct Shape<Settings> {
  static constexpr std::array<std::string_view, 23> keys{
      "theme",         "font",         "fontSize",        "scrollback",    "cursorStyle",   "cursorBlink",
      "copyOnSelect",  "lineHeight",   "termPadBottom",   "rightClick",    "defaultShell",  "restoreSessions",
      "startupMode",   "pinnedServers", "keybinds",       "autoReconnect", "visualBell",    "agentDetect",
      "notifyEnabled", "notifyAgentsOnly", "pasteUpload", "webhookUrl",    "remoteUsage"};
  static constexpr std::array<bool, 23> required{};
  static constexpr std::string_view type_description = "struct Settings";
  static constexpr std::string_view length_description = "";

  template <class A>
  static Status read(Settings& r, std::size_t field, const typename A::Node& v) {
    switch (field) {
      case 0: return set(r.theme, A::text(v));
      case 1: return set(r.font, A::text(v));
      case 2: return set(r.fontSize, A::u32(v));
      case 3: return set(r.scrollback, A::u32(v));
      case 4: return set(r.cursorStyle, A::text(v));
      case 5: return set(r.cursorBlink, A::boolean(v));
      case 6: return set(r.copyOnSelect, A::boolean(v));
      case 7: return set(r.lineHeight, A::f32(v));
      case 8: return set(r.termPadBottom, A::u32(v));
      case 9: return set(r.rightClick, A::text(v));
      case 10: return set(r.defaultShell, A::text(v));
      case 11: return set(r.restoreSessions, A::boolean(v));
      case 12: return set(r.startupMode, A::text(v));
      case 13: return set(r.pinnedServers, A::text_list(v));
      case 14: return set(r.keybinds, A::text_map(v));
      case 15: return set(r.autoReconnect, A::boolean(v));
      case 16: return set(r.visualBell, A::boolean(v));
      case 17: return set(r.agentDetect, A::boolean(v));
      case 18: return set(r.notifyEnabled, A::boolean(v));
      case 19: return set(r.notifyAgentsOnly, A::boolean(v));
      case 20: return set(r.pasteUpload, A::boolean(v));
      case 21: return set(r.webhookUrl, A::text(v));
      default: return set(r.remoteUsage, A::boolean(v));
    }
  }
};

template <>
struct Shape<Config> {
  static constexpr std::array<std::string_view, 5> keys{"version", "settings", "folders", "servers", "snippets"};
  static constexpr std::array<bool, 5> required{};
  static constexpr std::string_view type_description = "struct Config";
  static constexpr std::string_view length_description = "";

  template <class A>
  static Status read(Config& r, std::size_t field, const typename A::Node& v) {
    switch (field) {
      case 0: return set(r.version, A::u32(v));
      case 1: return set(r.settings, read_record<A, Settings>(v));
      case 2: return set(r.folders, read_record_list<A, Folder>(v));
      case 3: return set(r.servers, read_record_list<A, Server>(v));
      default: return set(r.snippets, read_record_list<A, Snippet>(v));
    }
  }
};

// A record in map form (members in the form's order, unknown keys skipped, required fields settled after the
// last member in declaration order) or sequence form (fields by position).
template <class A, class Rec>
Result<Rec> read_record(const typename A::Node& node) {
  using S = Shape<Rec>;
  constexpr std::size_t n = S::keys.size();
  Rec rec;
  if (A::is_map(node)) {
    std::array<bool, n> seen{};
    Status members = A::members(node, [&](std::string_view key, const typename A::Node& value) -> Status {
      const auto it = std::find(S::keys.begin(), S::keys.end(), key);
      if (it == S::keys.end()) return ok_status();  // skipped, value unexamined
      const auto field = static_cast<std::size_t>(it - S::keys.begin());
      if (seen[field]) return A::fault(value, json_read::duplicate_field(key));
      seen[field] = true;
      return S::template read<A>(rec, field, value);
    });
    if (!members) return std::move(members).take_error();
    for (std::size_t i = 0; i < n; ++i)
      if (S::required[i] && !seen[i]) return A::fault(node, json_read::missing_field(S::keys[i]));
    return rec;
  }
  if (A::is_sequence(node)) {
    const std::size_t length = A::length(node);
    for (std::size_t i = 0; i < std::min(length, n); ++i) {
      Status s = S::template read<A>(rec, i, A::element(node, i));
      if (!s) return std::move(s).take_error();
    }
    for (std::size_t i = length; i < n; ++i)
      if (S::required[i]) return A::fault(node, json_read::invalid_length(i, S::length_description));
    if (length > n && !A::kExtraElementsAllowed) return A::fault(node, json_read::too_many_elements(length));
    return rec;
  }
  return A::fault(node, json_read::invalid_type_text(A::describe(node), S::type_description));
}

}  // namespace korvalin::config::reader
