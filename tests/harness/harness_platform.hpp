// The harness's platform services that differ by system (one file per platform): the audio
// input, the autostart entry and the credential store, as the application uses them.
#pragma once

#include <memory>
#include <optional>

#include "platform/audio_input.hpp"
#include "platform/autostart.hpp"
#include "platform/clipboard.hpp"
#include "platform/credentials.hpp"
#include "platform/keyboard.hpp"

namespace velno::testing {

struct HarnessPlatform {
  std::unique_ptr<platform::AudioInput> audio_input;
  std::unique_ptr<platform::Autostart> autostart;  // launch argument "--minimized"
  std::unique_ptr<platform::CredentialStore> credentials;
};

HarnessPlatform make_harness_platform();

/// The system's own clipboard and keyboard, for pastes into another program's window.
struct SystemPaste {
  std::unique_ptr<platform::Clipboard> clipboard;
  std::unique_ptr<platform::Keyboard> keyboard;
};

/// Nothing where the harness cannot reach them (without a display there is none to reach).
std::optional<SystemPaste> make_system_paste();

}  // namespace velno::testing
