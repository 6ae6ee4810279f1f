/*
 * Loads and saves the configuration as one TOML document. Loading takes the raw bytes through a
 * UTF-8 check to the parser, and saving renders the complete text before it plans, writes and
 * commits a replacement. Each stage that can fail adds its own prefix and path to the cause.
 */
#include "config/config_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/file_io.hpp"
#include "config/paths.hpp"
#include "config/toml_read.hpp"
#include "config/toml_write.hpp"
#include "platform/atomic_file.hpp"
#include "util/sys_error.hpp"
#include "util/utf8.hpp"

namespace korvalin::config {

Result<Config> load_config_file() {
  const std::string path = config_file_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Config{};  // no file (or unreachable): the defaults, nothing written
  // A file name may hold bytes that are not UTF-8; this copy is for messages only, and the file is
  // opened by the real path.
  const std::string shown = utf8_lossy(path);
  auto text = read_file_bytes(path);
  if (!text) return err("read " + shown + ": " + text.error());
  // Checking before the parser makes bad bytes a read error, not a parse error.
  if (!is_valid_utf8(*text)) return err("read " + shown + ": " + std::string(kNotUtf8));
  auto config = config_from_toml(*text);
  if (!config) return err("parse " + shown + ": " + config.error());
  return config;
}

Status save_config_file(const Config& config) {
  const std::string path = config_file_path();
  const std::string document = config_to_toml(config);
  // servers.toml -> servers.toml.tmp beside it (beside the file it links to, when it is a link).
  auto plan = platform::plan_atomic_replace(path);
  if (!plan) return err("replace " + utf8_lossy(path) + ": " + plan.error());
  if (auto w = platform::write_temporary(*plan, document, 0666, false); !w)
    return err("write " + utf8_lossy(plan->temporary) + ": " + w.error());
  // The target can differ from path when servers.toml is a link, so the message names the file
  // being replaced.
  if (auto r = platform::commit_atomic_replace(*plan); !r)
    return err("replace " + utf8_lossy(plan->target) + ": " + r.error());
  return ok_status();
}

}  // namespace korvalin::config
