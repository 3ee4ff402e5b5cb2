// The audio input service on PulseAudio (and on PipeWire's PulseAudio server). Queries use a
// short-lived connection each; every stream has its own connection and threaded main loop,
// whose thread is the stream's capture thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_input.hpp"

namespace velno::platform {

/// Devices are the server's sources that are not monitors of a sink, in the server's order,
/// named by their description; the default is the server's default source (none when that is
/// a monitor). A device's default configuration is the source's rate and channels with I16 for
/// 16-bit sources, F32 for everything else (the server converts). Streams never move to
/// another source: a vanished source fails the stream. With no server reachable there are no
/// devices, and the failure is logged once at WARN until a connection succeeds again.
class PulseAudioInput final : public AudioInput {
 public:
  ServiceResult<std::vector<std::unique_ptr<InputDevice>>> input_devices() override;
  std::unique_ptr<InputDevice> default_input_device() override;

 private:
  void note_unreachable(const std::string& error_text);

  std::atomic<bool> unreachable_logged_{false};
};

}  // namespace velno::platform
