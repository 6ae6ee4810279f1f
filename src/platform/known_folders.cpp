/*
 * Finds per-user folders from environment variables, with fixed fallbacks when those are unset or
 * unusable. The configuration and data folders both fall back to a path under home_dir(), so they
 * are none only when that is none too. Nothing here creates a folder or checks that it exists.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace korvalin::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // Relative values are invalid for XDG variables and are ignored, as the base directory rules say.
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

std::optional<std::filesystem::path> executable_path(std::error_code& error) {
  auto p = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  return executable_path(ec);
}

std::optional<std::filesystem::path> home_dir() {
  // Unlike the XDG variables, a relative HOME is accepted as it stands.
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') return std::filesystem::path(h);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  // A user without an entry gives a return of 0 with a null result, so both are checked. pw_dir
  // points into buf; the returned path copies it before buf is freed.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr && pw.pw_dir != nullptr)
    return std::filesystem::path(pw.pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data() {
  if (auto p = env_path("XDG_CONFIG_HOME")) return p;
  if (auto h = home_dir()) return *h / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> local_data() {
  if (auto p = env_path("XDG_DATA_HOME")) return p;
  if (auto h = home_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] != '\0') return std::filesystem::path(t);
  return "/tmp";
}

}  // namespace korvalin::platform
