#pragma once
// Per-user key/value tree standing in for the system registry: keys are full paths ("Software\Classes\…"), each
// holding named text values ("" is the default value). Kept in registry.json beside servers.toml and replaced
// atomically on every change. The file holds only our own keys, so a file that was read whole but is no JSON object
// is damaged: reading finds no key in it, and a change starts from an empty tree and replaces it, keeping a copy of
// it beside it (registry.json.damaged). A file that cannot be read is an error, and is never overwritten.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace korvalin::platform {

class Registry {
 public:
  explicit Registry(std::filesystem::path file) : file_(std::move(file)) {}

  // Whether the key can be opened for reading; any failure reads as false.
  bool key_exists(std::string_view key) const;

  // Creates the key and its missing parents.
  Status create_key(std::string_view key);
  Status set_value(std::string_view key, std::string_view name, std::string_view value);
  // Removes the key with its values and sub-keys; a missing key is no error.
  Status delete_key(std::string_view key);
  Result<std::string> get_value(std::string_view key, std::string_view name) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  using Tree = std::map<std::string, std::map<std::string, std::string>>;
  struct Loaded {
    Tree tree;
    std::optional<std::string> damaged;  // the bytes of a damaged file, which a change replaces
  };
  Result<Loaded> load() const;
  Status save(const Loaded& loaded) const;

  std::filesystem::path file_;
};

}  // namespace korvalin::platform
