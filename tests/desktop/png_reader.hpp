#pragma once
// Reads a PNG back for the tests: its chunk list straight from the bytes, its pixels through libpng's reader.
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvalin::testing {

struct PngChunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The chunks after the signature; empty when the signature is wrong or a chunk runs past the end.
inline std::vector<PngChunk> png_chunks(const std::vector<std::uint8_t>& png) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || !std::equal(kSignature, kSignature + 8, png.begin())) return {};
  std::vector<PngChunk> out;
  std::size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const std::uint32_t length = be32(&png[pos]);
    if (pos + 12 + length > png.size()) return {};
    out.push_back({std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                   std::vector<std::uint8_t>(png.begin() + pos + 8, png.begin() + pos + 8 + length)});
    pos += 12 + length;
  }
  if (pos != png.size()) return {};
  return out;
}

struct DecodedPng {
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

inline DecodedPng decode_png(const std::vector<std::uint8_t>& png) {
  DecodedPng out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return out;
  out.ok = true;
  out.width = image.width;
  out.height = image.height;
  return out;
}

}  // namespace korvalin::testing
