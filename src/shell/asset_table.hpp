#pragma once
// The embedded UI files as the build stores them: one brotli stream per file, keyed by its absolute URL path.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvalin::shell {

struct EmbeddedAsset {
  std::string_view key;       // "/index.html", "/assets/index-<hash>.js", …
  const unsigned char* data;  // one complete brotli stream
  std::size_t size;           // compressed size
  std::size_t original_size;  // size of the file
};

// A constant table, sorted by key.
struct AssetSource {
  std::span<const EmbeddedAsset> entries;

  const EmbeddedAsset* find(std::string_view key) const;
  // The file's bytes, decompressed now; nothing for a key that is not in the table or a damaged entry.
  std::optional<std::vector<unsigned char>> lookup(std::string_view key) const;
};

// The content type served for a key, from its extension.
std::string_view mime_type_for(std::string_view key);

// The table built from the UI (or the placeholder page) into this program.
const AssetSource& embedded_ui_assets();

}  // namespace korvalin::shell
