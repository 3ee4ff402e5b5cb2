// The page commands answered by the audio worker: the input devices, the level monitor and the
// capture status. Each takes `AudioActor` from the shared state, sends one request and answers.
#pragma once

namespace velno::commands {
class Dispatcher;
}

namespace velno::audio {

/// list_audio_devices, start_input_monitor, stop_input_monitor and recording_status.
void register_device_commands(commands::Dispatcher& dispatcher);

}  // namespace velno::audio
