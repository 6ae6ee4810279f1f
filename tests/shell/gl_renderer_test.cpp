/*
 * Checks how a GL renderer's name is sorted into software rasterizer or GPU driver, and that
 * without a display there is no name at all. The names run as parameters of one test, so each is
 * reported by itself.
 */
#include "shell/gl_renderer.hpp"

#include <gtest/gtest.h>

namespace korvalin::shell {
namespace {

struct RendererCase {
  const char* renderer;
  bool software;
};

class SoftwareRenderer : public ::testing::TestWithParam<RendererCase> {};

TEST_P(SoftwareRenderer, IsToldFromAGpuDriver) {
  EXPECT_EQ(is_software_renderer(GetParam().renderer), GetParam().software) << GetParam().renderer;
}

// The Radeon name contains "LLVM" just as the llvmpipe one does, so that word alone must not
// decide. An empty name counts as no software renderer.
INSTANTIATE_TEST_SUITE_P(
    Renderers, SoftwareRenderer,
    ::testing::Values(RendererCase{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, RendererCase{"softpipe", true},
                      RendererCase{"Mesa X11 swrast", true}, RendererCase{"SwiftShader Device (Subzero)", true},
                      RendererCase{"Software Rasterizer", true},
                      // GPU drivers, one of them built with LLVM as well
                      RendererCase{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)",
                                   false},
                      RendererCase{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                      RendererCase{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
                      RendererCase{"virgl (Intel Iris)", false}, RendererCase{"", false}));

// No display gives an empty optional, which is distinct from an empty name.
TEST(GlRenderer, NoDisplayHasNoRenderer) { EXPECT_EQ(gl_renderer(nullptr), std::nullopt); }

}  // namespace
}  // namespace korvalin::shell
