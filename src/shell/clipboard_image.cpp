/*
 * Fetches the clipboard image through GTK's asynchronous request and repacks it as RGBA. The
 * pixbuf's layout is checked in full before any pixel is read, so the copying loop can rely on 3
 * or 4 channels, rows that do not overlap and a buffer size that fits. The result, or its absence,
 * goes to the caller's callback.
 */
#include "shell/clipboard_image.hpp"

#include <gtk/gtk.h>

#include <limits>
#include <memory>

namespace korvalin::shell {

std::optional<ClipboardImage> pixbuf_to_rgba(const GdkPixbuf* pixbuf) {
  if (pixbuf == nullptr || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return std::nullopt;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
  if (!(channels == 4 && alpha) && !(channels == 3 && !alpha)) return std::nullopt;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // A stride shorter than a row would make rows overlap. The product is taken in long long, so a
  // large width cannot overflow int.
  if (width < 0 || height < 0 || stride < static_cast<long long>(width) * channels) return std::nullopt;
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  // Tests w × h × 4 by division, since the product itself could wrap; w is checked first to avoid
  // dividing by zero.
  if (w != 0 && h > std::numeric_limits<std::size_t>::max() / 4 / w) return std::nullopt;

  ClipboardImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.resize(w * h * 4);
  // The last row may stop at its last pixel rather than at the stride, so only width × channels bytes of a row
  // are ever read.
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::uint8_t* out = image.rgba.data();
  for (std::size_t y = 0; y < h; ++y) {
    // Rows start a stride apart in the source but follow on directly in the output: a 3-pixel RGB
    // row may take 12 bytes of which 9 are read, and becomes 12 bytes of RGBA.
    const guint8* row = pixels + y * static_cast<std::size_t>(stride);
    for (std::size_t x = 0; x < w; ++x, out += 4) {
      const guint8* p = row + x * static_cast<std::size_t>(channels);
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      out[3] = channels == 4 ? p[3] : 0xFF;
    }
  }
  return image;
}

void request_clipboard_image(AppHandle::ClipboardImageDone done) {
  gtk_clipboard_request_image(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
    // The callback was put on the heap to survive until the answer arrives; it is freed here after
    // its call.
    std::unique_ptr<AppHandle::ClipboardImageDone> done(static_cast<AppHandle::ClipboardImageDone*>(data));
    (*done)(pixbuf_to_rgba(pixbuf));
      },
      new AppHandle::ClipboardImageDone(std::move(done)));
}

}  // namespace korvalin::shell
