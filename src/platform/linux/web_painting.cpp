/*
 * Applies the renderer rules: a GL renderer name counts as software when, lowercased, it contains
 * a known rasterizer name, and that verdict picks CPU painting and damaged-area compositing.
 */
#include "platform/linux/web_painting.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace velno::platform {

namespace {

// Lowercases ASCII A to Z only; every other byte, UTF-8 included, passes through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out{text};
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
  static constexpr std::array<std::string_view, 5> kSoftware{"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                                             "swiftshader"};
  // A substring match after lowercasing, so "Mesa LLVMpipe" and "Software Rasterizer" both count.
  const std::string lower = ascii_lower(gl_renderer);
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

Painting choose_painting(bool variable_set, std::optional<std::string_view> gl_renderer) {
  // A set variable wins even over a software renderer; with no renderer answer the GPU is kept.
  if (variable_set) return Painting::as_set;
  return gl_renderer && is_software_renderer(*gl_renderer) ? Painting::cpu : Painting::gpu;
}

Compositing choose_compositing(std::optional<std::string_view> gl_renderer) {
  return gl_renderer && is_software_renderer(*gl_renderer) ? Compositing::damaged_areas : Compositing::whole_frames;
}

}  // namespace velno::platform
