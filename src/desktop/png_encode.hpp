#pragma once
// Packed RGBA pixels to a PNG stream: signature, IHDR (8-bit RGBA, no interlace), IDAT, IEND, nothing else.
#include <cstdint>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace korvalin::desktop {

// Encodes the first width × height × 4 bytes of `pixels` (extra bytes are ignored), fast: zlib's fastest level, each
// row filtered by Sub or Up, whichever suits it; any size the format takes. Fails with "invalid clipboard
// image data" when that product overflows or `pixels` is shorter, and with "png encode: {}" when the encoder
// refuses the image (a width or height of 0, for one).
Result<std::vector<std::uint8_t>> clipboard_image_to_png(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                         std::uint32_t height);

}  // namespace korvalin::desktop
