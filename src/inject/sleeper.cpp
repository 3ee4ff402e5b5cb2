#include "inject/sleeper.hpp"

#include <thread>

namespace velno::inject {

Sleeper::Clock::time_point SteadySleeper::now() { return Clock::now(); }

void SteadySleeper::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace velno::inject
