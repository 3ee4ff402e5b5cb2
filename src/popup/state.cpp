#include "popup/state.hpp"

namespace velno::popup {

Guarded<std::string>& current_notice() {
  static Guarded<std::string> notice;
  return notice;
}

Guarded<std::vector<double>>& popup_zones() {
  static Guarded<std::vector<double>> zones;
  return zones;
}

std::atomic<bool>& processing_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& hovering_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace velno::popup
