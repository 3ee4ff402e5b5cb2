/*
 * Turns a launch into a length-prefixed frame and back, and runs both ends of its exchange over a
 * connected socket. The receiver checks the peer's user, reads the header and then exactly the
 * announced payload under one deadline, and posts the handler to the main loop. The
 * acknowledgement byte is sent only after the handler has run there. The sender writes the frame
 * and waits for that byte: a stopped peer gives running_beside, and any other outcome after a full
 * write gives handed_over.
 */
#include "platform/linux/single_instance/hand_over.hpp"

#include <unistd.h>

#include <utility>

#include "common/utf8.hpp"
#include "log.hpp"
#include "platform/linux/single_instance/locks.hpp"
#include "platform/linux/single_instance/socket.hpp"
#include "platform/linux/single_instance/support.hpp"
#include "platform/main_loop.hpp"

namespace velno::platform::hand_over {

namespace {

using single_instance::kTarget;
using single_instance::SteadyClock;

// Writes the lowest byte first; a length of 300 (0x12C) becomes the bytes 2C 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFFu));
}

// Reads bytes[0] to bytes[3] with no bounds check, so callers must pass at least four bytes.
std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return value;
}

void refuse(std::string_view reason) { log::warn(kTarget, "hand-over refused", {log::text("reason", reason)}); }

}  // namespace

Result<std::string> encode(const Launch& launch, std::size_t max_payload) {
  // With folder "/w" and arguments "a" and "b", the text is "/w|a|b" followed by a zero byte.
  std::string text = launch.working_folder + "|";
  for (std::size_t i = 0; i < launch.args.size(); ++i) {
    if (i > 0) text.push_back('|');
    text += launch.args[i];
  }
  text.push_back('\0');
  // The size includes the zero byte, so the limit bounds exactly the value the header's length
  // field will carry.
  if (text.size() > max_payload || text.size() > UINT32_MAX) {
    return fail(AppError::io_text("hand-over message too large: " + std::to_string(text.size()) +
                                  " bytes, the limit is " + std::to_string(max_payload)));
  }
  std::string frame;
  frame.reserve(kHeaderBytes + text.size());
  put_u32(frame, kTag);
  put_u32(frame, static_cast<std::uint32_t>(text.size()));
  frame += text;
  return frame;
}

Header read_header(std::string_view frame) { return Header{get_u32(frame), get_u32(frame.substr(4))}; }

Launch parse_text(std::string_view payload) {
  // When there is no zero byte, find returns npos and substr keeps the whole payload.
  const std::string text = utf8::lossy(payload.substr(0, payload.find('\0')));
  Launch launch;
  std::size_t start = 0;
  std::size_t bar = text.find('|');
  launch.working_folder = text.substr(0, bar);
  // Each pass takes the piece after the current bar up to the next bar; "/w|a|b" gives the folder
  // "/w" and the arguments "a" and "b".
  while (bar != std::string::npos) {
    start = bar + 1;
    bar = text.find('|', start);
    launch.args.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
  }
  return launch;
}

Result<std::optional<Launch>> decode(std::string_view frame, std::size_t max_payload) {
  if (frame.size() < kHeaderBytes) return fail(AppError::io_text("hand-over message truncated"));
  const Header header = read_header(frame);
  // The length limit is checked before the size match, and the tag last, so a foreign tag with a
  // bad length is still an error.
  if (header.length > max_payload) {
    return fail(AppError::io_text("hand-over message too large: " + std::to_string(header.length) +
                                  " bytes, the limit is " + std::to_string(max_payload)));
  }
  const std::string_view payload = frame.substr(kHeaderBytes);
  if (payload.size() < header.length) return fail(AppError::io_text("hand-over message truncated"));
  if (payload.size() > header.length) return fail(AppError::io_text("hand-over message has trailing bytes"));
  // An unknown tag is not an error: serve answers it with the acknowledgement and does nothing
  // else.
  if (header.tag != kTag) return std::optional<Launch>{};
  return std::optional<Launch>{parse_text(payload)};
}

void serve(const Receiver& receiver, UniqueFd connection) {
  const auto peer = single_instance::peer_of(connection.get());
  if (!peer) {
    refuse(std::string{"SO_PEERCRED: "} + single_instance::errno_text(errno));
    return;
  }
  // Only a process running as this process's effective user may hand over a launch.
  if (peer->uid != ::geteuid()) {
    log::warn(kTarget, "hand-over refused: the peer belongs to another user",
              {log::value("peer_uid", std::uint64_t{peer->uid})});
    return;
  }

  // One deadline covers both reads, so a slow sender cannot stretch the exchange to twice the
  // timeout.
  const auto deadline = SteadyClock::now() + receiver.timeout;
  auto header_bytes = single_instance::read_exact(connection.get(), kHeaderBytes, deadline, receiver.wake);
  if (!header_bytes) return refuse(header_bytes.error());
  const auto header = read_header(*header_bytes);
  // Checked before the payload read, so read_exact is never asked for more than max_payload bytes.
  if (header.length > receiver.max_payload) return refuse("message too large");
  auto payload = single_instance::read_exact(connection.get(), header.length, deadline, receiver.wake);
  if (!payload) return refuse(payload.error());

  // Joining the header and payload back together lets decode apply its full-frame checks.
  auto decoded = decode(*header_bytes + *payload, receiver.max_payload);
  if (!decoded) return refuse(fmt_app_error(decoded.error()));
  if (!*decoded) {
    // Another tag: answered, nothing else.
    single_instance::send_all(connection.get(), std::string_view{&kAck, 1});
    return;
  }
  // The sender waits for the acknowledgement until the handler has run on the main thread.
  auto held = std::make_shared<UniqueFd>(std::move(connection));
  // The task keeps the connection open until the handler has run, because the sender treats the
  // acknowledgement as the signal that the launch was taken.
  receiver.main_loop.post([handler = receiver.handler, held, launch = std::move(**decoded)]() mutable {
    (*handler)(std::move(launch));
    single_instance::send_all(held->get(), std::string_view{&kAck, 1});
  });
}

SingleInstance::Outcome send(UniqueFd connection, int peer_pid, const std::string& frame,
                             std::chrono::milliseconds timeout) {
  const auto stopped = [peer_pid] {
    if (!single_instance::process_is_stopped(peer_pid)) return false;
    // It would take the launch only once someone lets it go on; this launch cannot wait for that.
    log::warn(kTarget, "the running instance is stopped and cannot take this launch",
              {log::value("pid", std::int64_t{peer_pid})});
    return true;
  };
  // Checked before writing, so a stopped instance is never sent a frame it could not answer.
  if (stopped()) return SingleInstance::Outcome::running_beside;
  if (!single_instance::send_all(connection.get(), frame)) {
    log::warn(kTarget, "another instance holds the claim but took no hand-over",
              {log::text("reason", single_instance::errno_text(errno))});
    return SingleInstance::Outcome::running_beside;
  }
  auto ack = single_instance::read_exact(connection.get(), 1, SteadyClock::now() + timeout, -1);
  // A read error, a timeout and a wrong byte all land here.
  if (!ack || (*ack)[0] != kAck) {
    if (stopped()) return SingleInstance::Outcome::running_beside;
    // Delivered to a running instance that is busy: it shows its window once its main loop
    // gets there, and a second full instance would only fight it for the shortcut and the tray.
    log::warn(kTarget, "the running instance did not acknowledge the hand-over",
              {log::text("reason", ack ? "unexpected answer" : ack.error())});
  } else {
    log::debug(kTarget, "launch handed over to the running instance");
  }
  // Once the whole frame was written, the launch counts as handed over even without an
  // acknowledgement.
  return SingleInstance::Outcome::handed_over;
}

}  // namespace velno::platform::hand_over
