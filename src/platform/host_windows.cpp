#include "platform/host_windows.hpp"

#include <array>
#include <utility>

namespace velno::platform {

std::optional<ResizeDirection> parse_resize_direction(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ResizeDirection>, 8> kNames{{
      {"North", ResizeDirection::north},
      {"South", ResizeDirection::south},
      {"East", ResizeDirection::east},
      {"West", ResizeDirection::west},
      {"NorthEast", ResizeDirection::north_east},
      {"NorthWest", ResizeDirection::north_west},
      {"SouthEast", ResizeDirection::south_east},
      {"SouthWest", ResizeDirection::south_west},
  }};
  for (const auto& [text, direction] : kNames) {
    if (text == name) return direction;
  }
  return std::nullopt;
}

}  // namespace velno::platform
