/*
 * Turns the Host blocks of the user's ~/.ssh/config into saved server entries. The text is checked
 * as UTF-8 and cut into blocks by a line parser that touches no files, then each named block whose
 * name is not yet in servers.toml becomes a new entry. Reading and parsing come before config_lock
 * is taken; loading, merging and saving happen under it. The result is the number of entries
 * added, and existing entries are never altered.
 */
#include "config/ssh_config_import.hpp"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include <sys/stat.h>

#include "config/commands.hpp"
#include "config/config_file.hpp"
#include "config/file_io.hpp"
#include "config/lock.hpp"
#include "platform/known_folders.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace korvalin::config {
namespace {

// Decodes the code point at `i` of valid UTF-8 text; returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // Keeps a sequence cut off by the end of the view from being read past it. For a whole one, C3
  // A9 gives (03 << 6) | 29 = E9.
  if (i + n > s.size()) n = s.size() - i;
  cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return n;
}

// The position and length of the first white-space character, or npos.
std::pair<std::size_t, std::size_t> first_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t n = decode_at(s, i, cp);
    if (is_white_space(cp)) return {i, n};
    i += n;
  }
  return {std::string_view::npos, 0};
}

// The returned views point into the caller's text, so they must not outlive it. Runs of white
// space yield no empty words.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for (s = trim_white_space(s); !s.empty(); s = trim_white_space_start(s)) {
    const auto [at, len] = first_white_space(s);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s = s.substr(at + len);
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Strips every quote at either end, paired or not; quotes inside the value stay.
std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// A decimal port 0-65535 (a leading "+" allowed, as OpenSSH reads it); 22 for anything else.
std::uint16_t port_or_default(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 22;
  std::uint32_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return 22;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so n is at most 65535 before the next multiplication and cannot
    // overflow 32 bits: "70000" gives 22, "+2222" gives 2222, and "0" stays 0.
    if (n > 65535) return 22;
  }
  return static_cast<std::uint16_t>(n);
}

std::optional<std::string> unicode_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// A variable that is set but empty still wins; only an unset one or one that is not UTF-8 passes
// the choice on.
std::string default_user() {
  if (auto u = unicode_env("USERNAME")) return *u;
  if (auto u = unicode_env("USER")) return *u;
  return "root";
}

// Only a leading "~/" is replaced: with home "/home/u", "~/.ssh/k" becomes "/home/u/.ssh/k", while
// "~" alone or "~other/k" is kept as written.
std::string expand_home(const std::string& identity_file, const std::string& home) {
  if (identity_file.rfind("~/", 0) != 0) return identity_file;
  std::string out = home;
  if (out.empty() || out.back() != '/') out += '/';
  out += identity_file.substr(2);
  return out;
}

Server entry_for(const HostBlock& b, const std::string& home) {
  Server s;
  s.id = new_uuid_v4();
  s.kind = "ssh";
  s.name = b.name;
  s.folder = "SSH config";
  s.host = b.hostName.empty() ? b.name : b.hostName;
  s.port = b.port;
  s.user = b.user.empty() ? default_user() : b.user;
  // The presence of an IdentityFile line decides, not its text: without one the entry uses the
  // agent and has no keyRef.
  s.auth = b.identityFile ? "key" : "agent";
  if (b.identityFile) s.keyRef = expand_home(*b.identityFile, home);
  s.applyKorvPreset = true;
  return s;
}

}  // namespace

// Holds one open block at a time; the next Host line or the end of the text moves it to the
// result.
std::vector<HostBlock> parse_ssh_config(std::string_view text) {
  std::vector<HostBlock> blocks;
  std::optional<HostBlock> open;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;

    // "Port=2222" has no white space: the whole text is a keyword nobody asks for.
    const auto [at, len] = first_white_space(line);
    const std::string keyword = ascii_lower(line.substr(0, at));
    const std::string_view value =
        at == std::string_view::npos ? std::string_view{} : trim_quotes(trim_white_space(line.substr(at + len)));

    if (keyword == "host") {
      if (open) blocks.push_back(std::move(*open));
      open.emplace();
      // "Host *.lan web db" is named "web". "Host *" leaves the name empty but still opens a
      // block, so the lines below it do not change the block before.
      for (const auto word : words(value)) {
        if (word.find_first_of("*?") != std::string_view::npos) continue;
        open->name = std::string(word);
        break;
      }
      continue;
    }
    if (!open) continue;
    if (keyword == "hostname") open->hostName = std::string(value);
    else if (keyword == "user") open->user = std::string(value);
    else if (keyword == "identityfile") open->identityFile = std::string(value);
    else if (keyword == "port") open->port = port_or_default(value);
  }
  // No Host line follows the last block, so it is stored here.
  if (open) blocks.push_back(std::move(*open));
  return blocks;
}

Outcome import_ssh_config() {
  const auto home_path = platform::home_dir();
  if (!home_path) return err("no home dir");
  // A profile path that is not UTF-8 would make servers.toml unreadable once it is part of a keyRef.
  const std::string home = utf8_lossy(home_path->string());
  // Built from the original path rather than the lossy text, whose replaced bytes could name a
  // different file.
  const std::string file = (*home_path / ".ssh" / "config").string();

  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return OutJson(0);  // no file: nothing locked, loaded or written
  auto text = read_file_bytes(file);
  if (!text) return err("read config: " + text.error());
  if (!is_valid_utf8(*text)) return err("read config: " + std::string(kNotUtf8));
  const auto blocks = parse_ssh_config(*text);

  // Held from load to save, so that a change made by another command in between is not
  // overwritten.
  std::lock_guard lock(config_lock());
  auto config = load_config_file();
  if (!config) return err(config.error());
  std::unordered_set<std::string> existing;
  for (const auto& s : config->servers) existing.insert(s.name);  // built once: repeats within the file all come in
  std::uint32_t added = 0;
  for (const auto& b : blocks) {
    // Blocks with only patterns have no name to save and are skipped.
    if (b.name.empty() || existing.count(b.name) != 0) continue;
    config->servers.push_back(entry_for(b, home));
    ++added;
  }
  // With nothing new, servers.toml is left unwritten.
  if (added == 0) return OutJson(0);
  if (auto saved = save_config_file(*config); !saved) return err(saved.error());
  return OutJson(added);
}

}  // namespace korvalin::config
