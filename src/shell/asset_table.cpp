/*
 * Serves files from a constant table: a binary search finds the entry for a key, and its brotli
 * stream is decompressed afresh on each lookup, so nothing is cached and the caller owns the
 * bytes. The search relies on the entries being in ascending order of their keys. The content type
 * comes from the key's text alone, so it is also given for keys that are not in the table.
 */
#include "shell/asset_table.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

namespace korvalin::shell {

const EmbeddedAsset* AssetSource::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const EmbeddedAsset& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first key not less than the wanted one, which may be a neighbour or the
  // end.
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::vector<unsigned char>> AssetSource::lookup(std::string_view key) const {
  const EmbeddedAsset* e = find(key);
  if (e == nullptr) return std::nullopt;
  // One spare byte keeps the buffer non-empty and shows a stream that is longer than recorded.
  std::vector<unsigned char> out(e->original_size + 1);
  std::size_t out_size = out.size();
  const auto r = BrotliDecoderDecompress(e->size, e->data, &out_size, out.data());
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != e->original_size) return std::nullopt;
  out.resize(out_size);
  return out;
}

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension, while
  // "/a.min.js" gives ".js". The comparison is case-sensitive, so ".PNG" falls through to the
  // default.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const auto ext = key.substr(dot);
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace korvalin::shell
