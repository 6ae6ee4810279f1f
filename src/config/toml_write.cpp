#include "config/toml_write.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

// A table header. Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on `"[" + std::string`.
std::string header_text(std::string_view open, const std::string& name, std::string_view close) {
  std::string h(open);
  h += name;
  h += close;
  return h;
}

// A key that is not bare is written as a string.
std::string toml_key(std::string_view key) { return is_bare_key(key) ? std::string(key) : toml_string(key); }

// A field written in place as `key = value`; records, maps and non-empty lists of records become tables instead.
template <class T>
void write_value(Document& d, std::string_view k, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) d.text(k, v);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) d.optional(k, v);
  else if constexpr (std::is_same_v<T, bool>) d.boolean(k, v);
  else if constexpr (std::is_same_v<T, float>) d.key(k, toml_line_height(v));
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) d.texts(k, v);
  else d.number(k, v);
}

template <class T>
constexpr bool kIsTable = Record<T> || RecordList<T> || std::is_same_v<T, std::map<std::string, std::string>>;

// The record's plain keys first, in table order (an empty list of records as `key = []`), then its tables in
// table order: after a header every later key would belong to that table. `path` names the record ("" for the
// root, "servers" inside [[servers]]).
template <class Rec>
void write_record(Document& d, const Rec& record, const std::string& path) {
  for_each_field<Rec>([&](const auto& f) {
    using T = typename std::remove_cvref_t<decltype(f)>::Type;
    const T& v = record.*f.member;
    if constexpr (RecordList<T>) {
      if (v.empty()) d.key(f.key, "[]");
    } else if constexpr (!kIsTable<T>) {
      write_value(d, f.key, v);
    }
  });
  for_each_field<Rec>([&](const auto& f) {
    using T = typename std::remove_cvref_t<decltype(f)>::Type;
    const T& v = record.*f.member;
    std::string name = path;
    if (!name.empty()) name += '.';
    name += f.key;
    if constexpr (RecordList<T>) {
      for (const auto& element : v) {
        d.header(header_text("[[", name, "]]"));
        write_record(d, element, name);
      }
    } else if constexpr (Record<T>) {
      d.header(header_text("[", name, "]"));
      write_record(d, v, name);
    } else if constexpr (kIsTable<T>) {  // a map of texts: always a table, even empty
      d.header(header_text("[", name, "]"));
      for (const auto& [key, text] : v) d.text(toml_key(key), text);
    }
  });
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
  write_record(d, c, "");
  return d.take();
}

}  // namespace korvalin::config
