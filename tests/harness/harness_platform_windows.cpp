// Windows: the Run key and the Credential Manager. There is no Windows audio input adapter
// yet, so the harness sees a system without microphones.
#include "fakes/fake_audio_input.hpp"
#include "harness/harness_platform.hpp"
#include "platform/windows/registry_autostart.hpp"
#include "platform/windows/wincred_credentials.hpp"

namespace velno::testing {

HarnessPlatform make_harness_platform() {
  auto no_microphones = std::make_unique<FakeAudioInput>();
  no_microphones->set_devices({}, std::nullopt);
  return {std::move(no_microphones), std::make_unique<platform::RegistryAutostart>(),
          std::make_unique<platform::WincredCredentials>()};
}

}  // namespace velno::testing
