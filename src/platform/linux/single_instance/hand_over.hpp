// The hand-over message: what a later launch sends to the running instance, and both ends of
// its exchange. The frame: the tag and the payload's length (each 32 bits, little-endian),
// then the payload, the text working folder "|" arguments joined by "|", ended by a zero byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/unique_fd.hpp"
#include "platform/single_instance.hpp"

namespace velno::platform {

class MainLoop;

namespace hand_over {

inline constexpr std::uint32_t kTag = 1542;
inline constexpr std::size_t kHeaderBytes = 8;
inline constexpr std::size_t kMaxPayloadBytes = 1024 * 1024;
inline constexpr char kAck = '\x06';  // the one byte the receiver answers once it has handled a frame

struct Header {
  std::uint32_t tag = 0;
  std::uint32_t length = 0;
};

/// `Io` when the payload would exceed `max_payload` bytes.
Result<std::string> encode(const Launch& launch, std::size_t max_payload = kMaxPayloadBytes);
/// Reads the first kHeaderBytes of `frame`, which must hold at least that many.
Header read_header(std::string_view frame);
/// The text up to its first zero byte (or its end), invalid UTF-8 replaced by U+FFFD, split
/// at every "|": the first piece is the working folder, the others are the arguments.
Launch parse_text(std::string_view payload);
/// One whole frame. nullopt for a frame with another tag (answered without effect); `Io` for
/// a frame that is truncated, longer than its header says, or over `max_payload`.
Result<std::optional<Launch>> decode(std::string_view frame, std::size_t max_payload = kMaxPayloadBytes);

/// The receiving end, on the listener thread.
struct Receiver {
  int wake;  // readable when the listener must stop
  MainLoop& main_loop;
  std::shared_ptr<const SecondInstanceHandler> handler;
  std::chrono::milliseconds timeout;
  std::size_t max_payload;
};

/// Reads one frame from a connection of this user, posts the handler to the main loop and
/// acknowledges once it has run there. Anything else is refused and logged.
void serve(const Receiver& receiver, UniqueFd connection);

/// The sending end: hands `frame` to the instance on `connection` (whose process is
/// `peer_pid`, 0 when unknown) and waits up to `timeout` for its answer. `running_beside` when
/// that instance is stopped and so cannot take the launch.
SingleInstance::Outcome send(UniqueFd connection, int peer_pid, const std::string& frame,
                             std::chrono::milliseconds timeout);

}  // namespace hand_over
}  // namespace velno::platform
