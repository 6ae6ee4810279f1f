// ~/.ssh/config import: any file is taken without harm (text that is not UTF-8 is refused), every Host block with a
// name becomes one entry with the block's fields, and the servers.toml the import writes loads again.
#include <filesystem>
#include <string>

#include "config/commands.hpp"
#include "config/config_file.hpp"
#include "config/paths.hpp"
#include "config/ssh_config_import.hpp"
#include "fuzz_support.hpp"
#include "util/utf8.hpp"

using namespace korvalin;
using namespace korvalin::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path ssh_folder = fuzz::private_home() / ".ssh";
  std::filesystem::create_directories(ssh_folder);
  const std::string_view text = fuzz::as_text(data, size);
  fuzz::write_file(ssh_folder / "config", text);
  // The checks below compare the whole entry count and the entries by position, so servers.toml
  // must hold nothing but what this input brings; entries left by an earlier input would shift
  // both.
  std::filesystem::remove(config_file_path());

  const auto imported = import_ssh_config();
  if (!is_valid_utf8(text)) {
    fuzz::require(!imported.ok(), "a file that is not UTF-8 was imported");
    return 0;
  }
  fuzz::require(imported.ok(), "the import failed: " + (imported ? "" : imported.error()));
  std::vector<HostBlock> named;
  // The parser's own blocks serve as the reference. A block without a name yields no entry, so it
  // is dropped here and the positions line up with the written servers.
  for (auto& block : parse_ssh_config(text))
    if (!block.name.empty()) named.push_back(std::move(block));
  fuzz::require(imported->get<std::size_t>() == named.size(), "the import counts other entries than it read");
  // Without a named block there is nothing to compare, and whether a servers.toml exists then is
  // left open.
  if (named.empty()) return 0;

  const auto config = load_config_file();
  fuzz::require(config.ok(), "the imported servers.toml does not load: " + (config ? "" : config.error()));
  fuzz::require(config->servers.size() == named.size(), "the file holds other entries than were imported");
  for (std::size_t i = 0; i < named.size(); ++i) {
    const Server& s = config->servers[i];
    const HostBlock& b = named[i];
    // A block "web" without a HostName must give host "web". An empty user leaves the entry's user
    // unchecked, and of the key only its presence is compared, not its path.
    fuzz::require(s.name == b.name && s.host == (b.hostName.empty() ? b.name : b.hostName) && s.port == b.port &&
                      (b.user.empty() || s.user == b.user) && s.keyRef.has_value() == b.identityFile.has_value(),
                  "an entry differs from its Host block: " + b.name);
  }
  return 0;
}
