// The clipboard screenshot's PNG encode at 5120×2880 against libpng at its defaults (zlib level 6, every filter
// tried on every row: what the encoder used before it took the fast setting), in the same run. The picture is a
// screenshot of the app (any 8-bit PNG) tiled to that size; the rounds alternate between the two encoders and the
// medians are compared.
//   bench_png_encode SCREENSHOT.png [rounds]     (default 5 rounds)
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "desktop/png_encode.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 5120;
constexpr std::uint32_t kHeight = 2880;

// The screenshot as RGBA, repeated across and down to kWidth × kHeight.
bool tiled_screenshot(const char* file, std::vector<std::uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, file) == 0) return false;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> shot(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, shot.data(), 0, nullptr) == 0) return false;
  pixels.resize(std::size_t{kWidth} * kHeight * 4);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; x += image.width) {
      const std::uint32_t run = std::min(image.width, kWidth - x);
      std::memcpy(&pixels[(std::size_t{y} * kWidth + x) * 4], &shot[std::size_t{y % image.height} * image.width * 4],
                  std::size_t{run} * 4);
    }
  return true;
}

// libpng's simplified writer, which leaves compression and filtering at their defaults.
std::size_t encode_with_defaults(const std::vector<std::uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = kHeight;
  image.format = PNG_FORMAT_RGBA;
  // Room for the largest stream: asking for the exact size first would encode twice.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<std::uint8_t> out(size);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr) == 0) return 0;
  return size;
}

std::size_t encode_ours(const std::vector<std::uint8_t>& pixels) {
  const auto png = korvalin::desktop::clipboard_image_to_png(pixels, kWidth, kHeight);
  return png.ok() ? png->size() : 0;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SCREENSHOT.png [rounds]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<std::uint8_t> pixels;
  if (!tiled_screenshot(argv[1], pixels)) {
    std::fprintf(stderr, "cannot read %s as a PNG\n", argv[1]);
    return 1;
  }
  std::vector<double> ours, reference;
  std::size_t ours_size = 0, reference_size = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    reference_size = encode_with_defaults(pixels);
    reference.push_back(seconds_since(start));
    start = Clock::now();
    ours_size = encode_ours(pixels);
    ours.push_back(seconds_since(start));
    if (ours_size == 0 || reference_size == 0) {
      std::fprintf(stderr, "an encode failed\n");
      return 1;
    }
  }
  std::printf("%ux%u RGBA, %d rounds, median encode time and size\n", kWidth, kHeight, rounds);
  std::printf("  libpng defaults  %7.3f s  %10zu bytes\n", median(reference), reference_size);
  std::printf("  ours             %7.3f s  %10zu bytes\n", median(ours), ours_size);
  std::printf("  ours is %.2fx as fast, %.2fx the size\n", median(reference) / median(ours),
              static_cast<double>(ours_size) / static_cast<double>(reference_size));
  return 0;
}
