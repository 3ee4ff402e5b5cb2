#include "audio/level.hpp"

namespace velno::audio {

std::atomic<float>& input_level() {
  static std::atomic<float> level{0.0F};
  return level;
}

}  // namespace velno::audio
