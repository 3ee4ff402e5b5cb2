// How WebKit paints and composites the pages: on the GPU, or on the CPU where the only GL
// renderer is a software one. WebKit's GPU painting on Mesa's software renderer (Xvfb, most
// virtual machines and remote desktops) ends the web process again and again; CPU painting does
// not, and on a software renderer it costs nothing a GPU would have saved. Compositing the
// painted layers in GL there runs on the CPU too, so only the areas a frame changes are
// composited. The probe of the renderer is egl_renderer_probe; this module holds the rules.
#pragma once

#include <optional>
#include <string_view>

namespace velno::platform {

/// WebKit's switch: any value other than "0" paints on the CPU. Read by the web process.
inline constexpr std::string_view kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

/// Whether `gl_renderer` (GL_RENDERER text) draws on the CPU: Mesa's llvmpipe, softpipe and
/// swrast ("Software Rasterizer"), and the other well-known software rasterizers.
bool is_software_renderer(std::string_view gl_renderer);

enum class Painting : unsigned char {
  as_set,  // the user or the session chose already (the variable is set): left alone
  gpu,     // a hardware renderer, or none that could be asked: WebKit's default
  cpu,     // a software renderer: the variable is set to "1"
};

/// The choice for a process whose `variable_set` says whether kCpuPaintingVariable is in the
/// environment, and whose probe found `gl_renderer` (nullopt: no answer).
Painting choose_painting(bool variable_set, std::optional<std::string_view> gl_renderer);

enum class Compositing : unsigned char {
  whole_frames,   // a hardware renderer, or none that could be asked: WebKit's default
  damaged_areas,  // a software renderer: each frame composites only the areas it changed
};

/// The compositing of the web views for a process whose probe found `gl_renderer` (nullopt: no
/// answer). Whatever the painting variable says: compositing on a software renderer costs the
/// same either way.
Compositing choose_compositing(std::optional<std::string_view> gl_renderer);

}  // namespace velno::platform
