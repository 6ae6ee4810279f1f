#pragma once
// The application context: the constant description of the application that the shell is built from.
#include <array>
#include <cstdint>
#include <string_view>

#include "shell/asset_table.hpp"
#include "util/result.hpp"

namespace korvalin::shell {

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;  // names per-user objects
};

struct WindowConfig {
  std::string_view label;
  std::string_view url;  // page of the embedded asset set
  std::string_view title;
  int width, height;
  int min_width, min_height;
  Rgba background;
  bool center, resizable, maximizable, minimizable, closable, decorations;
  bool drag_drop_enabled, zoom_hotkeys_enabled, use_https_scheme;
};

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  bool operator==(const SemVer&) const = default;
};

struct PackageRecord {
  std::string_view name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

struct AppContext {
  Identity identity;
  WindowConfig window;
  PackageRecord package;
  const IconPixels* window_icon;
  const AssetSource* assets;
};

// Builds the context from constants around the given asset source.
AppContext generated_context(const AssetSource& assets);

// Parses "MAJOR.MINOR.PATCH".
Result<SemVer> parse_version(std::string_view text);

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs `generated_context` on a thread with an 8 MiB stack and waits for it. The texts of the two failures are
// the process's fatal messages.
Result<AppContext> build_context_on_thread(const AssetSource& assets);

// Runs `body` on a new thread with an 8 MiB stack and waits for it; false with the system's error when the thread
// cannot be created. (Exposed for tests.)
Status run_on_big_stack(void (*body)(void*), void* arg);

}  // namespace korvalin::shell
