// Window and sinc helpers shared by the two converters' filter designs (construction only).
#pragma once

#include <cmath>
#include <numbers>

namespace velno::audio::dsp {

/// 4-term Blackman-Harris window at x in [0, 1] (0 and 1 are the window's ends).
inline double blackman_harris(double x) {
  const double c = std::cos(2.0 * std::numbers::pi * x);
  // cos(2a) and cos(3a) from cos(a): one trigonometric call per point.
  const double c2 = 2.0 * c * c - 1.0;
  const double c3 = (4.0 * c * c - 3.0) * c;
  return 0.35875 - 0.48829 * c + 0.14128 * c2 - 0.01168 * c3;
}

/// sin(pi x) / (pi x), 1 at 0.
inline double normalized_sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

}  // namespace velno::audio::dsp
