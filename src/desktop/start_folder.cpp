/*
 * Takes the folder from a launch's arguments, cleans its text and emits it; the focus step follows
 * even without a folder.
 */
#include "desktop/start_folder.hpp"

#include "core/outcome.hpp"
#include "util/utf8.hpp"

namespace korvalin::desktop {

std::optional<std::string> find_cwd_arg(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--cwd") {
      if (i + 1 == args.size()) return std::nullopt;
      return args[i + 1];
    }
    // A bare "--cwd=" gives an empty text rather than nullopt, so an "open-cwd" still goes out.
    if (a.size() > 5 && a.compare(0, 6, "--cwd=") == 0) return a.substr(6);
  }
  return std::nullopt;
}

std::string normalize_cwd_arg(std::string_view raw) {
  std::string s(trim_white_space(raw));
  if (s.empty()) return s;
  if (s.back() == '"') s.back() = '\\';
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\\.") == 0) {
    s.resize(s.size() - 2);
    // "C:\." is down to "C:" here, which on Windows means the drive's current folder, not its
    // root.
    if (s.size() == 2 && static_cast<unsigned char>(s[0]) < 0x80 && s[1] == ':') s.push_back('\\');
  }
  return s;
}

void handle_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& /*cwd*/) {
  if (auto raw = find_cwd_arg(args)) {
    try {
      app.emit("open-cwd", to_json_text(OutJson(normalize_cwd_arg(*raw))));
    } catch (...) {
    }
  }
  // Guarded apart from the emit, so a failure there still lets the window come forward.
  try {
    app.focus_main_window();
  } catch (...) {
  }
}

}  // namespace korvalin::desktop
