#pragma once
// The clipboard's image for the upload command: read on the main thread, handed back as packed RGBA.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>

#include "core/app_handle.hpp"

namespace korvalin::shell {

// Tightly packed RGBA of an 8-bit RGB pixbuf with or without alpha (3 channels get alpha 255), whatever its row
// stride. Nothing for any other layout.
std::optional<ClipboardImage> pixbuf_to_rgba(const GdkPixbuf* pixbuf);

// Asks the CLIPBOARD selection for an image (main thread) and calls `done` with it, or with nothing.
void request_clipboard_image(AppHandle::ClipboardImageDone done);

}  // namespace korvalin::shell
