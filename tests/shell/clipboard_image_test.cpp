// Clipboard pixbufs to packed RGBA (no display needed).
#include <gtest/gtest.h>

#include <vector>

#include "shell/clipboard_image.hpp"

namespace korvalin::shell {
namespace {

struct Layout {
  int width, height, channels, stride;
};

// A pixbuf over `data` whose every pixel byte is unique-ish and whose padding bytes are 0xEE; the last row ends
// at its last pixel, as GdkPixbuf allows.
GdkPixbuf* make_pixbuf(const Layout& l, std::vector<guint8>& data) {
  data.assign(static_cast<std::size_t>(l.height - 1) * l.stride + l.width * l.channels, 0xEE);
  for (int y = 0; y < l.height; ++y)
    for (int i = 0; i < l.width * l.channels; ++i)
      data[static_cast<std::size_t>(y) * l.stride + i] = static_cast<guint8>(y * 50 + i);
  return gdk_pixbuf_new_from_data(data.data(), GDK_COLORSPACE_RGB, l.channels == 4, 8, l.width, l.height, l.stride,
                                  nullptr, nullptr);
}

TEST(PixbufToRgba, PacksRowsAndFillsAlpha) {
  for (const Layout& l : {Layout{3, 2, 3, 9}, Layout{3, 2, 3, 12}, Layout{5, 3, 3, 20}, Layout{3, 2, 4, 12},
                          Layout{2, 3, 4, 16}, Layout{1, 1, 3, 3}}) {
    std::vector<guint8> data;
    GdkPixbuf* pixbuf = make_pixbuf(l, data);
    const auto image = pixbuf_to_rgba(pixbuf);
    g_object_unref(pixbuf);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, static_cast<std::uint32_t>(l.width));
    EXPECT_EQ(image->height, static_cast<std::uint32_t>(l.height));
    std::vector<std::uint8_t> want;
    for (int y = 0; y < l.height; ++y)
      for (int x = 0; x < l.width; ++x) {
        for (int c = 0; c < 3; ++c) want.push_back(static_cast<std::uint8_t>(y * 50 + x * l.channels + c));
        want.push_back(l.channels == 4 ? static_cast<std::uint8_t>(y * 50 + x * 4 + 3) : 0xFF);
      }
    EXPECT_EQ(image->rgba, want) << l.width << "x" << l.height << "x" << l.channels << " stride " << l.stride;
  }
}

TEST(PixbufToRgba, PaddedRowsOfAnAllocatedPixbuf) {
  // GdkPixbuf pads a 3-channel row of odd width to a multiple of four bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 7, 4);
  ASSERT_GT(gdk_pixbuf_get_rowstride(pixbuf), 7 * 3);
  gdk_pixbuf_fill(pixbuf, 0x11223300);
  const auto image = pixbuf_to_rgba(pixbuf);
  g_object_unref(pixbuf);
  ASSERT_TRUE(image.has_value());
  std::vector<std::uint8_t> want;
  for (int i = 0; i < 7 * 4; ++i) want.insert(want.end(), {0x11, 0x22, 0x33, 0xFF});
  EXPECT_EQ(image->rgba, want);
}

TEST(PixbufToRgba, NoPixbufIsNoImage) { EXPECT_FALSE(pixbuf_to_rgba(nullptr).has_value()); }

}  // namespace
}  // namespace korvalin::shell
