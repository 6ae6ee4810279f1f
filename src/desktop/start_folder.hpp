#pragma once
// The folder a launch asks for with "--cwd", and the hand-over of a second launch.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.hpp"

namespace korvalin::desktop {

// The raw value of the first "--cwd FOLDER" or "--cwd=FOLDER" among the arguments (program path included).
std::optional<std::string> find_cwd_arg(const std::vector<std::string>& args);

// Cleans a folder text: white space trimmed; a final double quote (left by the command-line splitting of a quoted
// folder ending in a backslash) turned back into a backslash; a final "\." removed, and a bare drive that remains
// given its backslash.
std::string normalize_cwd_arg(std::string_view raw);

// Called in the running instance for every later launch: emits "open-cwd" for a "--cwd" folder, then brings the
// window "main" to the front. The launch's working folder is not used.
void handle_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace korvalin::desktop
