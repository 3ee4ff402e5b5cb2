// The settings reader on any bytes, as start-up reads "settings.json". Settings it accepts are
// written (the file's pretty form and the commands' compact form) as text that reads back as
// the same settings; its errors never quote a string value of the file.
#include <cstdint>

#include "common/json.hpp"
#include "fuzz_support.hpp"
#include "settings.hpp"

using velno::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = velno::fuzz::as_text(data, size);
  auto settings = velno::parse_settings(text);
  if (settings) {
    for (const std::string& written : {velno::settings_file_text(*settings), velno::settings_to_json(*settings)}) {
      auto again = velno::parse_settings(written);
      check(again.has_value(), "written settings do not read back", again ? "" : again.error().detail());
      check(*again == *settings, "written settings read back as other settings", written);
    }
  }

  auto tree = velno::json::parse(text);
  if (tree && !velno::fuzz::key_holds_marker(*tree)) {
    auto blind = velno::parse_settings(velno::fuzz::blinded(*tree));
    if (!blind) check(!velno::fuzz::holds_marker(blind.error().detail()), "a settings error quotes a value");
  }
  return 0;
}
