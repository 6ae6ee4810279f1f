/*
 * Keeps a tree of keys and text values in a JSON file and goes back to that file for every
 * operation. Each public operation holds one process-wide mutex while it loads the whole tree and
 * looks something up or changes it; changes then write the whole tree back. load and save do not
 * lock themselves, so they must run under the caller's lock, and a public method must not call
 * another one, since the mutex is not recursive.
 */
#include "platform/registry.hpp"

#include <cerrno>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"
#include "util/sys_error.hpp"

namespace korvalin::platform {
namespace {

// Registry writers in one process never interleave their read-modify-write.
std::mutex g_registry_mu;

std::string lower(std::string_view s) {
  std::string out(s);
  // Only ASCII letters change, whatever the locale; the bytes of multi-byte UTF-8 characters pass
  // through untouched.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Key names compare without regard to ASCII case, as on the system this stands in for.
std::map<std::string, std::map<std::string, std::string>>::iterator find_key(
    std::map<std::string, std::map<std::string, std::string>>& tree, std::string_view key) {
  // The map is ordered by the stored spelling, so a case-blind match needs a scan of all keys; the
  // first match in map order wins.
  const std::string k = lower(key);
  for (auto it = tree.begin(); it != tree.end(); ++it)
    if (lower(it->first) == k) return it;
  return tree.end();
}

// The values of `key`; the system's text for a missing key.
Result<std::map<std::string, std::string>*> values_of(std::map<std::string, std::map<std::string, std::string>>& tree,
                                                      std::string_view key) {
  // The result points into `tree`, so it is valid only while that tree lives and the key is not
  // erased.
  auto it = find_key(tree, key);
  if (it == tree.end()) return err(os_error_text(ENOENT));
  return &it->second;
}

// Replaces `path` with `text` in one step.
Status replace_file(const std::string& path, std::string_view text) {
  auto plan = plan_atomic_replace(path);
  if (!plan) return std::move(plan).take_error();
  if (auto w = write_temporary(*plan, text, 0600, false); !w) return w;
  return commit_atomic_replace(*plan);
}

}  // namespace

Result<Registry::Loaded> Registry::load() const {
  auto bytes = read_file_if_present(file_.string());
  if (!bytes) return std::move(bytes).take_error();
  Loaded loaded;
  // No file yet is the normal first run: an empty tree that is not marked as damaged.
  if (!*bytes) return loaded;
  // With exceptions switched off, malformed text comes back as a discarded value, which the next
  // check handles.
  const auto j = nlohmann::json::parse(**bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    loaded.damaged = std::move(**bytes);
    return loaded;
  }
  for (const auto& [key, values] : j.items()) {
    // The slot is made before the type check, so a key survives without its unusable content:
    // {"A": 5, "B": {"x": "1", "y": 2}} loads as an empty A and a B holding only x, and the next
    // save writes just that.
    auto& slot = loaded.tree[key];
    if (!values.is_object()) continue;
    for (const auto& [name, value] : values.items())
      if (value.is_string()) slot[name] = value.get<std::string>();
  }
  return loaded;
}

Status Registry::save(const Loaded& loaded) const {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [key, values] : loaded.tree) {
    // The empty object is assigned first so that a key without values is still written and exists
    // after the next load.
    auto& o = j[key] = nlohmann::json::object();
    for (const auto& [name, value] : values) o[name] = value;
  }
  // By default dump throws on text that is not valid UTF-8; here the bad bytes become replacement
  // characters.
  const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  // The damaged file's bytes are kept before it goes.
  if (loaded.damaged)
    if (auto kept = replace_file(file_.string() + ".damaged", *loaded.damaged); !kept) return kept;
  return replace_file(file_.string(), text);
}

bool Registry::key_exists(std::string_view key) const {
  std::lock_guard lk(g_registry_mu);
  auto loaded = load();
  if (!loaded) return false;
  return find_key(loaded->tree, key) != loaded->tree.end();
}

Status Registry::create_key(std::string_view key) {
  std::lock_guard lk(g_registry_mu);
  auto loaded = load();
  if (!loaded) return std::move(loaded).take_error();
  Tree& tree = loaded->tree;
  // Parents exist implicitly with their children, as opening a nested key creates every level.
  std::string path;
  std::string_view rest = key;
  while (!rest.empty()) {
    const auto pos = rest.find('\\');
    if (!path.empty()) path += '\\';
    path.append(rest.substr(0, pos));
    // For "Software\Classes" the rounds add "Software", then "Software\Classes". A level already
    // present in another case is left as it is, with its stored spelling.
    if (find_key(tree, path) == tree.end()) tree[path];
    if (pos == std::string_view::npos) break;
    rest = rest.substr(pos + 1);
  }
  return save(*loaded);
}

Status Registry::set_value(std::string_view key, std::string_view name, std::string_view value) {
  std::lock_guard lk(g_registry_mu);
  auto loaded = load();
  if (!loaded) return std::move(loaded).take_error();
  // The key must already exist: setting a value does not create it, so create_key comes first.
  auto values = values_of(loaded->tree, key);
  if (!values) return std::move(values).take_error();
  (**values)[std::string(name)] = std::string(value);
  return save(*loaded);
}

Status Registry::delete_key(std::string_view key) {
  std::lock_guard lk(g_registry_mu);
  auto loaded = load();
  if (!loaded) return std::move(loaded).take_error();
  Tree& tree = loaded->tree;
  const std::string k = lower(key);
  bool changed = false;
  for (auto it = tree.begin(); it != tree.end();) {
    const std::string name = lower(it->first);
    // The added backslash limits the match to real sub-keys: deleting "a\b" takes "A\B" and
    // "A\B\C" but leaves "A\BC".
    if (name == k || name.rfind(k + "\\", 0) == 0) {
      it = tree.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  // Nothing removed means nothing to write, except that a damaged file is still copied aside and
  // replaced by an empty tree.
  if (!changed && !loaded->damaged) return ok_status();
  return save(*loaded);
}

Result<std::string> Registry::get_value(std::string_view key, std::string_view name) const {
  std::lock_guard lk(g_registry_mu);
  auto loaded = load();
  if (!loaded) return std::move(loaded).take_error();
  auto values = values_of(loaded->tree, key);
  if (!values) return std::move(values).take_error();
  // Value names are compared byte for byte, unlike key names.
  auto v = (*values)->find(std::string(name));
  if (v == (*values)->end()) return err(os_error_text(ENOENT));
  return v->second;
}

}  // namespace korvalin::platform
