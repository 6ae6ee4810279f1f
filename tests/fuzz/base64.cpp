// Base64: decoding is strict (canonical padding, zero pad bits), so it is the exact inverse of encoding: whatever
// decodes encodes back to the same text, and every encoding decodes back to its bytes.
#include <algorithm>

#include "fuzz_support.hpp"
#include "util/base64.hpp"

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto bytes = base64_decode(text)) {
    fuzz::require(base64_encode(std::span<const std::uint8_t>(*bytes)) == text, "decoded text encodes differently");
  }
  const auto back = base64_decode(base64_encode(text));
  fuzz::require(back.ok() && std::equal(back->begin(), back->end(), data, data + size),
                "an encoding does not decode to its bytes");
  return 0;
}
