#include "desktop/png_encode.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace korvalin::desktop {
namespace {

// libpng reports errors by longjmp. Everything the jump can cross is plain data: the output vector lives in the
// caller's frame, which the jump never leaves, and the write callback lets no exception or C++ temporary escape.
struct EncodeState {
  std::vector<std::uint8_t>* out;
  char message[256];
  std::jmp_buf jump;
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<EncodeState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message != nullptr ? message : "unknown error");
  std::longjmp(state->jump, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

bool append(std::vector<std::uint8_t>& out, const png_bytep data, png_size_t length) noexcept {
  try {
    out.insert(out.end(), data, data + length);
    return true;
  } catch (...) {
    return false;
  }
}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<EncodeState*>(png_get_io_ptr(png));
  if (!append(*state->out, data, length)) png_error(png, "out of memory");
}

void on_png_flush(png_structp) {}

// True on success; on failure `state.message` holds the encoder's text.
bool encode_rgba(EncodeState& state, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_png_error, on_png_warning);
  if (png == nullptr) {
    std::snprintf(state.message, sizeof state.message, "%s", "cannot create the encoder");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(state.message, sizeof state.message, "%s", "cannot create the encoder");
    return false;
  }
  if (setjmp(state.jump) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &state, on_png_write, on_png_flush);
  // Any size the format takes: libpng's own default stops at 1,000,000 pixels a side.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  // The fast setting: a screenshot is large and is read once. Trying every filter on every row costs more than the
  // compression itself; on screen content Sub and Up win nearly every row, so the choice per row is between them.
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> clipboard_image_to_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                         std::uint32_t height) {
  // width × 4 × height in 64 bits: two 32-bit factors times 4 can overflow only in the second product.
  const std::uint64_t row = std::uint64_t{width} * 4;
  std::uint64_t needed = 0;
  if (__builtin_mul_overflow(row, std::uint64_t{height}, &needed) || pixels.size() < needed)
    return err("invalid clipboard image data");

  std::vector<std::uint8_t> out;
  EncodeState state{&out, {}, {}};
  if (!encode_rgba(state, pixels.data(), width, height)) return err(std::string("png encode: ") + state.message);
  return out;
}

}  // namespace korvalin::desktop
