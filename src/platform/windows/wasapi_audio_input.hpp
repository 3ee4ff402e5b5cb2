// The audio input service on WASAPI in shared mode. Every stream has a capture thread of its
// own, which owns all of the stream's COM objects and is woken by the audio engine about every
// 10 ms; queries run on the caller's thread.
#pragma once

#include <memory>

#include "platform/audio_input.hpp"

namespace velno::platform {

/// Devices are the active capture endpoints in the system's order, named by their friendly
/// name; the default is the console role's default capture endpoint. A device's default
/// configuration is its mix format's rate and channels with I16 for a 16-bit PCM mix format,
/// F32 for everything else (the audio engine converts). A stream whose endpoint goes away (or
/// whose audio service fails) reports it once through the error callback and delivers no more.
/// Any thread may call; each call joins the process's multithreaded COM apartment for its
/// duration (a thread already in a single-threaded apartment is served there).
class WasapiAudioInput final : public AudioInput {
 public:
  WasapiAudioInput();
  ~WasapiAudioInput() override;
  WasapiAudioInput(const WasapiAudioInput&) = delete;
  WasapiAudioInput& operator=(const WasapiAudioInput&) = delete;

  ServiceResult<std::vector<std::unique_ptr<InputDevice>>> input_devices() override;
  std::unique_ptr<InputDevice> default_input_device() override;

 private:
  // Keeps the multithreaded apartment (and with it the audio libraries) alive between calls.
  void* mta_usage_ = nullptr;
};

}  // namespace velno::platform
