// Linux: PulseAudio, the XDG autostart entry and the Secret Service.
#include "harness/harness_platform.hpp"
#include "platform/linux/libsecret_credentials.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "platform/linux/xdg_autostart.hpp"

namespace velno::testing {

HarnessPlatform make_harness_platform() {
  return {std::make_unique<platform::PulseAudioInput>(), std::make_unique<platform::XdgAutostart>("--minimized"),
          std::make_unique<platform::LibsecretCredentials>()};
}

// The GTK clipboard needs the application's main loop, which the harness does not run.
std::optional<SystemPaste> make_system_paste() { return std::nullopt; }

}  // namespace velno::testing
