// Asks EGL which GL renderer a web process would draw with: a surfaceless Mesa display (no
// window, no display server), a context, GL_RENDERER. Takes a few tens of milliseconds.
#pragma once

#include <optional>
#include <string>

namespace velno::platform {

/// The renderer's name ("llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa Intel(R) UHD Graphics 620"),
/// or nullopt when EGL cannot say (no Mesa surfaceless platform, no driver). Any thread; it
/// opens and closes its own EGL display.
std::optional<std::string> probe_gl_renderer();

}  // namespace velno::platform
