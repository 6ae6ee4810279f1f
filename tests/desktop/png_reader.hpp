#pragma once
// Reads a PNG back for the tests: its chunk list straight from the bytes, its pixels through libpng's reader.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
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

// Reads an 8-bit RGBA stream of any size the format takes. Everything libpng's error jump can cross lives in the
// caller's frame.
struct PngReadState {
  const std::vector<std::uint8_t>* bytes;
  std::size_t pos;
  DecodedPng* out;
};

inline bool read_rgba_png(png_structp png, png_infop info, PngReadState& state) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(
      png, &state, +[](png_structp p, png_bytep data, png_size_t n) {
        auto* s = static_cast<PngReadState*>(png_get_io_ptr(p));
        if (s->bytes->size() - s->pos < n) png_error(p, "truncated");
        std::memcpy(data, s->bytes->data() + s->pos, n);
        s->pos += n;
      });
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(png, info);
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA || png_get_bit_depth(png, info) != 8) return false;
  DecodedPng& out = *state.out;
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  const std::size_t stride = std::size_t{out.width} * 4;
  out.rgba.resize(stride * out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) png_read_row(png, out.rgba.data() + y * stride, nullptr);
  png_read_end(png, nullptr);
  return true;
}

inline DecodedPng decode_png(const std::vector<std::uint8_t>& bytes) {
  DecodedPng out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngReadState state{&bytes, 8, &out};
  const bool signature = bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
  if (signature) png_set_sig_bytes(png, 8);
  out.ok = signature && read_rgba_png(png, info, state);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

}  // namespace korvalin::testing
