#pragma once
// servers.toml on disk. Neither operation takes config_lock: a caller that loads, changes and saves holds it around
// the whole cycle.
#include "config/records.hpp"
#include "util/result.hpp"

namespace korvalin::config {

// The configuration at config_file_path(). A missing file gives the defaults and creates nothing. Failures:
// "read {path}: {cause}" (also for text that is not UTF-8), "parse {path}: {reader message}".
Result<Config> load_config_file();

// Writes the whole document to servers.toml.tmp beside it, flushes it to disk, and renames it over servers.toml,
// so a reader sees the old document or the new one, whole. Failures: "write {tmp path}: {cause}",
// "replace {path}: {cause}" (the temporary file then stays with the new document).
Status save_config_file(const Config& config);

}  // namespace korvalin::config
