// The harness's platform services that differ by system (one file per platform): the audio
// input, the autostart entry and the credential store, as the application uses them.
#pragma once

#include <memory>

#include "platform/audio_input.hpp"
#include "platform/autostart.hpp"
#include "platform/credentials.hpp"

namespace velno::testing {

struct HarnessPlatform {
  std::unique_ptr<platform::AudioInput> audio_input;
  std::unique_ptr<platform::Autostart> autostart;  // launch argument "--minimized"
  std::unique_ptr<platform::CredentialStore> credentials;
};

HarnessPlatform make_harness_platform();

}  // namespace velno::testing
