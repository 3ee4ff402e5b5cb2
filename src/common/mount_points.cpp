/*
 * Turns fstab text into mount-point paths. Each line is cut into its first two blank-separated
 * fields; comment lines, lines with fewer than two fields and mount points that do not start with
 * '/' are skipped. The remaining point has its octal escapes decoded, trailing slashes trimmed and
 * is then lexically normalized.
 */
#include "common/mount_points.hpp"

#include <string>

namespace velno {

namespace {

// fstab writes a blank, a tab, a line feed or a backslash in a field as three octal digits.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A backslash is decoded only when three octal digits follow it, so "\040" gives 4*8 = 32, a
    // blank; any other backslash is kept as written.
    const bool octal = field[i] == '\\' && i + 3 < field.size() &&
                       field.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos;
    if (octal) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      out.push_back(static_cast<char>(value));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::filesystem::path> fstab_mount_points(std::string_view text) {
  std::vector<std::filesystem::path> points;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line feed; in that case the whole rest of the text is consumed.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // The carriage return is counted as a blank, so lines that end in CR LF still split cleanly.
    constexpr std::string_view kBlanks = " \t\r";
    std::string_view fields[2];
    std::size_t count = 0;
    while (count < 2) {
      const std::size_t start = line.find_first_not_of(kBlanks);
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t stop = line.find_first_of(kBlanks);
      fields[count++] = line.substr(0, stop);
      line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
    }
    // Blank lines and lines with a single field give a count below 2.
    if (count < 2 || fields[0].starts_with('#')) continue;
    std::string point = unescaped(fields[1]);
    if (point.empty() || point[0] != '/') continue;  // "none", "swap"
    while (point.size() > 1 && point.back() == '/') point.pop_back();
    // lexically_normal resolves "." and ".." by the text alone, so "/mnt/./data" becomes
    // "/mnt/data".
    points.emplace_back(std::filesystem::path{point}.lexically_normal());
  }
  return points;
}

}  // namespace velno
