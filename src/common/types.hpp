// Records that cross from the native side to the pages, and their compact JSON forms.
// Who fills each record belongs to the module that builds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velno {

namespace json {
class Writer;
}

// Declared order matters: the stored names and the pages depend on these three values.
enum class Provider : std::uint8_t { groq, openai, mistral };

/// "groq", "openai" or "mistral": the name stored in sidecars and sent to the pages.
std::string_view provider_json_name(Provider provider);
/// The inverse of provider_json_name; nullopt for any other text.
std::optional<Provider> provider_from_json_name(std::string_view name);

struct Note {
  std::string id;          // file name without its extension
  std::string created_at;  // as stored in the note's front matter
  std::string content;     // the text without the front matter
  friend bool operator==(const Note&, const Note&) = default;
};

struct RecordingResult {
  std::string uuid;
  std::string path;  // WAV file
  std::string sidecar_path;
  std::uint64_t duration_ms = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t samples_written = 0;
  std::uint64_t bytes_written = 0;
  std::string device_name;
  std::string wav_sha256;  // lowercase hex
  friend bool operator==(const RecordingResult&, const RecordingResult&) = default;
};

struct TranscriptionResult {
  std::string text;                          // as pasted
  std::optional<std::string> original_text;  // the raw transcript, only when it differs
  Provider provider = Provider::groq;
  std::string model;
  std::uint64_t latency_ms = 0;
  friend bool operator==(const TranscriptionResult&, const TranscriptionResult&) = default;
};

struct SessionInfo {
  bool logged_in = false;
  std::optional<std::string> email;
  bool needs_onboarding = false;
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// Each writer appends one value (or, for serialize_recording_stopped, one member) to `out`.
void serialize_provider(json::Writer& out, Provider provider);
void serialize_note(json::Writer& out, const Note& note);
void serialize_recording_result(json::Writer& out, const RecordingResult& result);
/// The member "result": {...} of an enclosing object that `out` has open.
void serialize_recording_stopped(json::Writer& out, const RecordingResult& result);
void serialize_transcription_result(json::Writer& out, const TranscriptionResult& result);
void serialize_session_info(json::Writer& out, const SessionInfo& info);

}  // namespace velno
