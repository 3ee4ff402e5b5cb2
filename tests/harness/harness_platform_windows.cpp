// Windows: WASAPI, the Run key and the Credential Manager; for pastes into another program, the
// Windows clipboard and SendInput.
#include "harness/harness_platform.hpp"
#include "platform/windows/registry_autostart.hpp"
#include "platform/windows/send_input_keyboard.hpp"
#include "platform/windows/wasapi_audio_input.hpp"
#include "platform/windows/win32_clipboard.hpp"
#include "platform/windows/wincred_credentials.hpp"

namespace velno::testing {

HarnessPlatform make_harness_platform() {
  return {std::make_unique<platform::WasapiAudioInput>(), std::make_unique<platform::RegistryAutostart>(),
          std::make_unique<platform::WincredCredentials>()};
}

std::optional<SystemPaste> make_system_paste() {
  return SystemPaste{std::make_unique<platform::Win32Clipboard>(), std::make_unique<platform::SendInputKeyboard>()};
}

}  // namespace velno::testing
