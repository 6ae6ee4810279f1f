// Clipboard pixels to PNG, and the clipboard command around it.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "desktop/png_encode.hpp"
#include "desktop_env.hpp"
#include "png_reader.hpp"
#include "support/dispatch.hpp"

namespace korvalin::testing {
namespace {

namespace fs = std::filesystem;

// Feeds known pixels to the PNG encoder and reads the result back two ways: the chunk list
// straight from the bytes, and the pixels through libpng. The later tests put an image on the
// recording handle's clipboard and run the upload command, which encodes it and stores it in the
// pastes folder. The pixel bytes come from a fixed formula, 11, 48, 85 and so on, which repeats
// after 256 bytes, so swapped channels or shifted rows don't compare equal.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return v;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Exactly signature, IHDR (w, h, 8, 6, 0, 0, 0), the image data (IDAT, one chunk or more), IEND, and the pixels
// back.
void expect_rgba_png(const std::vector<std::uint8_t>& png, std::uint32_t w, std::uint32_t h,
                     const std::vector<std::uint8_t>& pixels) {
  const auto chunks = png_chunks(png);
  // Has to stop here when it fails, as the lines below index into the list.
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT") << i;
  EXPECT_EQ(chunks.back().type, "IEND");
  // Two 4-byte sizes and five single bytes.
  ASSERT_EQ(chunks[0].data.size(), 13u);
  EXPECT_EQ(be32(&chunks[0].data[0]), w);
  EXPECT_EQ(be32(&chunks[0].data[4]), h);
  EXPECT_EQ(std::vector<std::uint8_t>(chunks[0].data.begin() + 8, chunks[0].data.end()),
            (std::vector<std::uint8_t>{8, 6, 0, 0, 0}));
  const auto decoded = decode_png(png);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.width, w);
  EXPECT_EQ(decoded.height, h);
  // The source may be longer than the image, so just its first w * h * 4 bytes are compared.
  EXPECT_EQ(decoded.rgba, std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + std::size_t{w} * h * 4));
}

TEST(ClipboardImageToPng, EncodesThePixelsAsTheyAre) {
  struct Case {
    std::uint32_t w, h;
    // Bytes beyond the last pixel. The 5 x 3 case passes 67 bytes where 60 are needed, and the
    // surplus must be ignored, not refused.
    std::size_t extra;
  };
  for (const Case& c : {Case{1, 1, 0}, Case{3, 2, 0}, Case{5, 3, 7}, Case{64, 48, 0}}) {
    const auto pixels = pattern(std::size_t{c.w} * c.h * 4 + c.extra);
    const auto png = desktop::clipboard_image_to_png(pixels, c.w, c.h);
    ASSERT_TRUE(png.ok()) << png.error();
    expect_rgba_png(*png, c.w, c.h, pixels);
  }
}

TEST(ClipboardImageToPng, ImagesAsLargeAsTheFormatTakes) {
  // libpng's own limits would stop both at 1,000,000 pixels a side.
  for (const auto& [w, h] : {std::pair{1000001u, 1u}, std::pair{1u, 1000001u}}) {
    const auto pixels = pattern(std::size_t{w} * h * 4);
    const auto png = desktop::clipboard_image_to_png(pixels, w, h);
    ASSERT_TRUE(png.ok()) << w << "x" << h << ": " << png.error();
    expect_rgba_png(*png, w, h, pixels);
  }
}

// 2 x 2 needs 16 bytes and gets 15. The sizes with both sides huge catch unchecked arithmetic:
// 0x80000000 squared times 4 is 2^64, which wraps to 0 in 64 bits, so a 64-byte buffer would seem
// large enough.
TEST(ClipboardImageToPng, RefusesShortOrOverflowingBuffers) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::uint32_t w, h;
    std::size_t size;
  };
  for (const Case& c :
       {Case{2, 2, 15}, Case{1, 1, 0}, Case{kMax, kMax, 64}, Case{0x80000000u, 0x80000000u, 64}, Case{kMax, 2, 64}}) {
    const auto png = desktop::clipboard_image_to_png(pattern(c.size), c.w, c.h);
    ASSERT_FALSE(png.ok()) << c.w << "x" << c.h;
    EXPECT_EQ(png.error(), "invalid clipboard image data");
  }
}

// A zero side needs zero bytes, so the length check passes and the refusal comes from the encoder,
// under its own prefix.
TEST(ClipboardImageToPng, EmptyImagesFailInTheEncoder) {
  for (const auto& [w, h] : {std::pair{0u, 0u}, std::pair{0u, 5u}, std::pair{5u, 0u}}) {
    const auto png = desktop::clipboard_image_to_png(pattern(8), w, h);
    ASSERT_FALSE(png.ok());
    EXPECT_TRUE(png.error().starts_with("png encode: ")) << png.error();
    // The prefix alone is not enough; a reason must follow it.
    EXPECT_GT(png.error().size(), std::string("png encode: ").size());
  }
}

using UploadClipboardImage = DesktopEnv;

TEST_F(UploadClipboardImage, StoresThePngLocally) {
  const auto pixels = pattern(3 * 2 * 4);
  recording_handle(app_)->set_clipboard_image(ClipboardImage{pixels, 3, 2});
  const auto r = dispatch(app_, "upload_clipboard_image", "{}");
  ASSERT_TRUE(r.reply.ok) << r.reply.error;
  const fs::path path = Json::parse(r.reply.json).get<std::string>();
  EXPECT_EQ(path.parent_path(), pastes());
  EXPECT_TRUE(path.filename().string().starts_with("paste-") && path.filename().string().ends_with(".png"));
  // 19 is the length of the timestamp between prefix and extension.
  EXPECT_EQ(path.filename().string().size(), std::string("paste-.png").size() + 19);
  expect_rgba_png(bytes_of(read_file(path)), 3, 2, pixels);
}

TEST_F(UploadClipboardImage, FailuresWithAnImage) {
  auto handle = recording_handle(app_);
  handle->set_clipboard_image(ClipboardImage{pattern(4), 1, 1});
  // The image is valid here, one pixel in four bytes, so the unknown server is what fails.
  EXPECT_EQ(dispatch(app_, "upload_clipboard_image", R"({"serverId":"nope"})").reply.error, "server not found");
  // 1 x 2 needs 8 bytes, one more than given.
  handle->set_clipboard_image(ClipboardImage{pattern(7), 1, 2});
  EXPECT_EQ(dispatch(app_, "upload_clipboard_image", "{}").reply.error, "invalid clipboard image data");
  handle->set_clipboard_image(ClipboardImage{{}, 0, 3});
  EXPECT_TRUE(dispatch(app_, "upload_clipboard_image", "{}").reply.error.starts_with("png encode: "));
  // Encoding comes before the folder is made, so a bad image leaves nothing on disk.
  EXPECT_FALSE(fs::exists(home() / ".korvalin"));
}

}  // namespace
}  // namespace korvalin::testing
