// The live input level: one process-wide 32-bit float, the peak (0..1) of the latest
// microphone buffer. Written by capture callbacks, read by the popup; no lock, no ordering.
#pragma once

#include <atomic>

namespace velno::audio {

std::atomic<float>& input_level();

}  // namespace velno::audio
