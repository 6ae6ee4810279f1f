#pragma once
// The OpenGL renderer of the display the window is on. Where it is a software rasterizer (no GPU driver: virtual
// machines, remote desktops, headless X servers), WebGL in the page is drawn on the CPU by a pool of rasterizer
// threads; a terminal flood then costs far more than with xterm's DOM renderer and starves the page's own thread,
// so the window offers the page no WebGL there, and its view composites without GL (web_setup.hpp).
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

namespace korvalin::shell {

// GL_RENDERER of a context made on `display`; nullopt when no GL context can be made there.
std::optional<std::string> gl_renderer(GdkDisplay* display);

// `renderer` (a GL_RENDERER text) names a rasterizer that draws on the CPU.
bool is_software_renderer(std::string_view renderer);

}  // namespace korvalin::shell
