// The single-instance hand-over frame on any bytes, as the running instance receives it from a
// later launch. A frame it accepts has exactly the length its header gives and a launch whose
// parts are well-formed UTF-8 without "|" or a zero byte; a launch with arguments is encoded
// again as a frame that decodes to the same launch.
#include <cstdint>

#include "common/utf8.hpp"
#include "fuzz_support.hpp"
#include "platform/linux/unix_single_instance.hpp"

namespace {

namespace hand_over = velno::platform::hand_over;
using velno::fuzz::check;
using velno::platform::Launch;

void check_part(const std::string& part) {
  check(velno::utf8::is_valid(part), "a launch part is not UTF-8");
  check(part.find('|') == std::string::npos && part.find('\0') == std::string::npos, "a launch part holds a separator");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame = velno::fuzz::as_text(data, size);
  // The listener reads the header first and refuses a length over its limit before reading on;
  // a small limit here reaches that refusal with small inputs too.
  for (const std::size_t limit : {hand_over::kMaxPayloadBytes, std::size_t{64}}) {
    auto decoded = hand_over::decode(frame, limit);
    if (!decoded || !*decoded) continue;
    const hand_over::Header header = hand_over::read_header(frame);
    check(header.tag == hand_over::kTag, "a frame of another tag gives a launch");
    check(header.length <= limit && frame.size() == hand_over::kHeaderBytes + header.length,
          "a frame whose length differs from its header is accepted");
    const Launch& launch = **decoded;
    check_part(launch.working_folder);
    for (const std::string& arg : launch.args) check_part(arg);
    // Without arguments the text has no separator to tell "no argument" from "one empty one".
    if (launch.args.empty()) continue;
    // Each malformed byte became a three-byte U+FFFD: room for the text to grow.
    const std::size_t room = 3 * limit + 1;
    auto again = hand_over::encode(launch, room);
    check(again.has_value(), "a decoded launch does not encode");
    auto round = hand_over::decode(*again, room);
    check(round && *round && **round == launch, "an encoded launch decodes as another launch");
  }
  check(hand_over::parse_text(frame) == hand_over::parse_text(frame.substr(0, frame.find('\0'))),
        "the text after a zero byte changes the launch");
  return 0;
}
