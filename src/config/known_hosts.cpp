#include "config/known_hosts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "config/commands.hpp"
#include "config/lock.hpp"
#include "config/paths.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_read.hpp"
#include "util/sys_error.hpp"
#include "util/utf8.hpp"

namespace korvalin::config {
namespace {

// Lines end at LF, and a CR right before the LF belongs to the line end. An LF at the very end starts no line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

// A line that is not UTF-8 text is nobody's entry: no operation matches it, and every rewrite keeps it.
bool is_entry_text(std::string_view line) { return is_valid_utf8(line); }

// Replaces the file in one step (keeping its permission bits and any link to it): readers see the old content or
// the new, never a part of it; on disk before it takes the old file's place, so a crash cannot leave an empty file
// of accepted keys.
Status replace_file(const std::string& path, std::string_view bytes) {
  auto plan = platform::plan_atomic_replace(path);
  if (!plan) return std::move(plan).take_error();
  if (auto w = platform::write_temporary(*plan, bytes, 0666, true); !w) return w;
  auto replaced = platform::commit_atomic_replace(*plan);
  if (!replaced) ::unlink(plan->temporary.c_str());
  return replaced;
}

std::string host_port(const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); }

}  // namespace

std::string known_hosts_path() {
  return std::filesystem::path(config_file_path()).replace_filename("known_hosts").string();
}

HostKeyStatus check_known_host(const std::string& host, std::uint16_t port, const std::string& key_type,
                               const std::string& fingerprint) {
  const std::string legacy_name = host_port(host, port);
  const std::string full_name = legacy_name + ":" + key_type;
  // A missing or unreadable file holds no keys.
  auto file = platform::read_file_if_present(known_hosts_path());
  const std::string text = file.ok() && file->has_value() ? **file : std::string();

  std::optional<std::string> legacy_value;
  for (const std::string_view line : split_lines(text)) {
    if (!is_entry_text(line)) continue;
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, blank);
    const std::string_view value = trim_white_space(line.substr(blank + 1));
    if (name == full_name) return value == fingerprint ? HostKeyStatus::Match : HostKeyStatus::Changed;
    if (name == legacy_name) legacy_value = std::string(value);
  }
  if (!legacy_value) return HostKeyStatus::Unknown;
  if (*legacy_value != fingerprint) return HostKeyStatus::Changed;
  // The entry from before key types were recorded is confirmed: store it in the full form.
  save_known_host(host, port, key_type, fingerprint);
  return HostKeyStatus::Match;
}

void save_known_host(const std::string& host, std::uint16_t port, const std::string& key_type,
                     const std::string& fingerprint) {
  std::lock_guard lock(config_lock());
  const std::string path = known_hosts_path();
  auto file = platform::read_file_if_present(path);
  // What could not be read is never replaced: that would drop every key it holds.
  if (!file) return;
  const std::string full_prefix = host_port(host, port) + ":" + key_type + " ";
  const std::string legacy_prefix = host_port(host, port) + " ";

  const std::string text = std::move(file).value().value_or("");
  std::string out;
  for (const std::string_view line : split_lines(text)) {
    if (is_entry_text(line) && (line.starts_with(full_prefix) || line.starts_with(legacy_prefix))) continue;
    out.append(line);
    out += '\n';
  }
  out += full_prefix;
  out += fingerprint;
  out += '\n';
  // A failed save is not reported: the key is simply learned again next time.
  (void)replace_file(path, out);
}

Outcome forget_host_key(const std::string& host, std::uint16_t port) {
  std::lock_guard lock(config_lock());
  const std::string path = known_hosts_path();
  auto file = platform::read_file_if_present(path);
  if (!file) return err("write known_hosts: " + file.error());
  const std::string prefix = host_port(host, port);

  const std::string text = std::move(file).value().value_or("");
  std::string out;
  bool first = true;
  for (const std::string_view line : split_lines(text)) {
    const bool of_this_host = is_entry_text(line) && line.size() > prefix.size() && line.starts_with(prefix) &&
                              (line[prefix.size()] == ' ' || line[prefix.size()] == ':');
    if (of_this_host) continue;
    if (!first) out += '\n';
    out.append(line);
    first = false;
  }
  if (auto written = replace_file(path, out); !written) return err("write known_hosts: " + written.error());
  return ok_null();
}

}  // namespace korvalin::config
