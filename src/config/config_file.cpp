#include "config/config_file.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/file_io.hpp"
#include "config/paths.hpp"
#include "config/toml_read.hpp"
#include "config/toml_write.hpp"
#include "util/sys_error.hpp"
#include "util/utf8.hpp"

namespace korvalin::config {
namespace {

// servers.toml -> servers.toml.tmp, in the same folder so the rename stays on one file system.
std::string temporary_path_for(const std::string& path) {
  return std::filesystem::path(path).replace_extension("toml.tmp").string();
}

}  // namespace

Result<Config> load_config_file() {
  const std::string path = config_file_path();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Config{};  // no file (or unreachable): the defaults, nothing written
  const std::string shown = utf8_lossy(path);
  auto text = read_file_bytes(path);
  if (!text) return err("read " + shown + ": " + text.error());
  if (!is_valid_utf8(*text)) return err("read " + shown + ": " + std::string(kNotUtf8));
  auto config = config_from_toml(*text);
  if (!config) return err("parse " + shown + ": " + config.error());
  return config;
}

Status save_config_file(const Config& config) {
  const std::string path = config_file_path();
  const std::string document = config_to_toml(config);
  const std::string temporary = temporary_path_for(path);
  if (auto w = write_file_synced(temporary, document); !w)
    return err("write " + utf8_lossy(temporary) + ": " + w.error());
  if (::rename(temporary.c_str(), path.c_str()) != 0)
    return err("replace " + utf8_lossy(path) + ": " + last_os_error());
  return ok_status();
}

}  // namespace korvalin::config
