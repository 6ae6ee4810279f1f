#include "shell/gl_renderer.hpp"

#include <epoxy/gl.h>

#include <array>

namespace korvalin::shell {

std::optional<std::string> gl_renderer(GdkDisplay* display) {
  if (display == nullptr) return std::nullopt;
  // A window that is never shown: a GL context needs one to be made on, on X11 as on Wayland.
  GdkWindowAttr attr{};
  attr.width = 1;
  attr.height = 1;
  attr.wclass = GDK_INPUT_OUTPUT;
  attr.window_type = GDK_WINDOW_TOPLEVEL;
  GdkWindow* window = gdk_window_new(gdk_screen_get_root_window(gdk_display_get_default_screen(display)), &attr, 0);
  if (window == nullptr) return std::nullopt;
  std::optional<std::string> renderer;
  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(window, &error);
  if (context != nullptr && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER)); text != nullptr) renderer = text;
    gdk_gl_context_clear_current();
  }
  if (error != nullptr) g_error_free(error);
  if (context != nullptr) g_object_unref(context);
  gdk_window_destroy(window);
  return renderer;
}

bool is_software_renderer(std::string_view renderer) {
  // Mesa's rasterizers, Google's, and the generic name drivers report. A GPU driver built with LLVM says "LLVM"
  // too, so "llvmpipe" is matched whole.
  static constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "swrast", "SwiftShader",
                                                                "Software Rasterizer"};
  for (const auto name : kSoftware) {
    if (renderer.find(name) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace korvalin::shell
