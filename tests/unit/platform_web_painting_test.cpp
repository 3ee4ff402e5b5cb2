#include "platform/linux/web_painting.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace velno::platform {
namespace {

TEST(WebPainting, OnlyASoftwareRendererTurnsCpuPaintingOn) {
  struct Case {
    const char* name;
    bool variable_set;
    std::optional<std::string_view> renderer;
    Painting want;
  };
  const Case cases[] = {
      {"Mesa's llvmpipe (Xvfb, virtual machines)", false, "llvmpipe (LLVM 15.0.6, 256 bits)", Painting::cpu},
      {"Mesa's softpipe", false, "softpipe", Painting::cpu},
      {"Mesa's classic swrast", false, "Software Rasterizer", Painting::cpu},
      {"SwiftShader", false, "Google SwiftShader", Painting::cpu},
      {"an Intel GPU", false, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Painting::gpu},
      {"an AMD GPU", false, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)",
       Painting::gpu},
      {"an NVIDIA GPU", false, "NVIDIA GeForce RTX 3060/PCIe/SSE2", Painting::gpu},
      {"a virtual machine's GPU", false, "virgl (Intel(R) UHD Graphics 630)", Painting::gpu},
      {"no answer from the probe", false, std::nullopt, Painting::gpu},
      {"the variable already set, software renderer", true, "llvmpipe (LLVM 15.0.6, 256 bits)", Painting::as_set},
      {"the variable already set, GPU", true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Painting::as_set},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_painting(c.variable_set, c.renderer), c.want);
  }
}

TEST(WebPainting, OnlyASoftwareRendererCompositesDamagedAreasOnly) {
  struct Case {
    const char* name;
    std::optional<std::string_view> renderer;
    Compositing want;
  };
  const Case cases[] = {
      {"Mesa's llvmpipe (Xvfb, virtual machines)", "llvmpipe (LLVM 15.0.6, 256 bits)", Compositing::damaged_areas},
      {"Mesa's softpipe", "softpipe", Compositing::damaged_areas},
      {"Mesa's classic swrast", "Software Rasterizer", Compositing::damaged_areas},
      {"SwiftShader, in capitals", "Google SWIFTSHADER", Compositing::damaged_areas},
      {"an Intel GPU", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Compositing::whole_frames},
      {"an AMD GPU whose driver names LLVM", "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)",
       Compositing::whole_frames},
      {"an NVIDIA GPU", "NVIDIA GeForce RTX 3060/PCIe/SSE2", Compositing::whole_frames},
      {"a virtual machine's GPU", "virgl (Intel(R) UHD Graphics 630)", Compositing::whole_frames},
      {"an empty answer", "", Compositing::whole_frames},
      {"no answer from the probe", std::nullopt, Compositing::whole_frames},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_compositing(c.renderer), c.want);
  }
}

}  // namespace
}  // namespace velno::platform
