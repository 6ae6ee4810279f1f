#include "platform/registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.hpp"
#include "util/sys_error.hpp"

namespace korvalin::platform {
namespace {

// Registry writers in one process never interleave their read-modify-write.
std::mutex g_registry_mu;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Key names compare without regard to ASCII case, as on the system this stands in for.
std::map<std::string, std::map<std::string, std::string>>::iterator find_key(
    std::map<std::string, std::map<std::string, std::string>>& tree, std::string_view key) {
  const std::string k = lower(key);
  for (auto it = tree.begin(); it != tree.end(); ++it)
    if (lower(it->first) == k) return it;
  return tree.end();
}

}  // namespace

Result<Registry::Tree> Registry::load() const {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return Tree{};
  std::ifstream in(file_, std::ios::binary);
  if (!in) return err(last_os_error());
  std::stringstream ss;
  ss << in.rdbuf();
  const auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return err("registry file is damaged");
  Tree tree;
  for (const auto& [key, values] : j.items()) {
    auto& slot = tree[key];
    if (!values.is_object()) continue;
    for (const auto& [name, value] : values.items())
      if (value.is_string()) slot[name] = value.get<std::string>();
  }
  return tree;
}

Status Registry::save(const Tree& tree) const {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [key, values] : tree) {
    auto& o = j[key] = nlohmann::json::object();
    for (const auto& [name, value] : values) o[name] = value;
  }
  const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  auto plan = plan_atomic_replace(file_.string());
  if (!plan) return std::move(plan).take_error();
  if (auto w = write_temporary(*plan, text, 0600, false); !w) return w;
  return commit_atomic_replace(*plan);
}

bool Registry::key_exists(std::string_view key) const {
  std::lock_guard lk(g_registry_mu);
  auto tree = load();
  if (!tree) return false;
  return find_key(*tree, key) != tree->end();
}

Status Registry::create_key(std::string_view key) {
  std::lock_guard lk(g_registry_mu);
  auto tree = load();
  if (!tree) return std::move(tree).take_error();
  // Parents exist implicitly with their children, as opening a nested key creates every level.
  std::string path;
  std::string_view rest = key;
  while (!rest.empty()) {
    const auto pos = rest.find('\\');
    if (!path.empty()) path += '\\';
    path.append(rest.substr(0, pos));
    if (find_key(*tree, path) == tree->end()) (*tree)[path];
    if (pos == std::string_view::npos) break;
    rest = rest.substr(pos + 1);
  }
  return save(*tree);
}

Status Registry::set_value(std::string_view key, std::string_view name, std::string_view value) {
  std::lock_guard lk(g_registry_mu);
  auto tree = load();
  if (!tree) return std::move(tree).take_error();
  auto it = find_key(*tree, key);
  if (it == tree->end()) return err(os_error_text(ENOENT));
  it->second[std::string(name)] = std::string(value);
  return save(*tree);
}

Status Registry::delete_key(std::string_view key) {
  std::lock_guard lk(g_registry_mu);
  auto tree = load();
  if (!tree) return std::move(tree).take_error();
  const std::string k = lower(key);
  bool changed = false;
  for (auto it = tree->begin(); it != tree->end();) {
    const std::string name = lower(it->first);
    if (name == k || name.rfind(k + "\\", 0) == 0) {
      it = tree->erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (!changed) return ok_status();
  return save(*tree);
}

Result<std::string> Registry::get_value(std::string_view key, std::string_view name) const {
  std::lock_guard lk(g_registry_mu);
  auto tree = load();
  if (!tree) return std::move(tree).take_error();
  auto it = find_key(*tree, key);
  if (it == tree->end()) return err(os_error_text(ENOENT));
  auto v = it->second.find(std::string(name));
  if (v == it->second.end()) return err(os_error_text(ENOENT));
  return v->second;
}

}  // namespace korvalin::platform
