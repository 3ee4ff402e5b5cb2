// Records that cross from the native side to the pages, and their compact JSON forms.
// Who fills each record belongs to the module that builds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// An input device as the pages see it.
struct AudioDevice {
  std::string name;
  bool is_default = false;  // a default device exists and its name equals this one byte for byte
  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

struct TranscriptionResult {
  std::string text;                          // as pasted
  std::optional<std::string> original_text;  // the raw transcript, only when it differs
  Provider provider = Provider::groq;
  std::string model;
  std::uint64_t latency_ms = 0;
  friend bool operator==(const TranscriptionResult&, const TranscriptionResult&) = default;
};

// Declared order matters: the stored names are "pending", "sent" and "failed".
enum class RecordingStatus : std::uint8_t { pending, sent, failed };

/// "pending", "sent" or "failed", as stored in sidecars and sent to the pages.
std::string_view recording_status_name(RecordingStatus status);

/// The JSON sidecar kept beside every recording; members in the file's key order. Optional
/// members are absent when the key is missing or null.
struct RecordingMetadata {
  std::uint32_t version = 1;
  std::string uuid;
  std::string wav_path;
  std::string wav_sha256;  // lowercase hex
  std::string device_name;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::string sample_format;  // the input device's own format label ("F32", "I16")
  std::uint64_t duration_ms = 0;
  std::uint64_t samples_written = 0;
  std::uint64_t bytes_written = 0;
  std::string captured_at;  // UTC RFC 3339; the sort key of every list
  std::string language;
  RecordingStatus status = RecordingStatus::pending;
  std::optional<Provider> provider;
  std::optional<std::string> model;
  std::optional<std::uint64_t> transcript_length;  // Unicode scalar values of `transcript`
  std::optional<std::string> transcript;
  std::optional<std::string> raw_transcript;
  std::optional<std::string> corrected_transcript;
  std::optional<std::string> transcript_preview;  // legacy; its key is left out when absent
  std::optional<std::string> sent_at;
  std::optional<std::string> last_error;
  friend bool operator==(const RecordingMetadata&, const RecordingMetadata&) = default;
};

/// Today's figures over every recording of the day.
struct RecordingStats {
  std::uint32_t count = 0;
  std::uint64_t total_duration_ms = 0;
  std::uint64_t total_words = 0;
  std::uint32_t avg_wpm = 0;
  std::uint32_t streak_days = 0;
  friend bool operator==(const RecordingStats&, const RecordingStats&) = default;
};

/// One active day of the global statistics (sent recordings only).
struct DayCount {
  std::string date;  // the day folder's name
  std::uint64_t words = 0;
  std::uint64_t duration_ms = 0;
  std::uint32_t count = 0;
  friend bool operator==(const DayCount&, const DayCount&) = default;
};

/// Totals over the whole store (sent recordings only).
struct RecordingStatsGlobal {
  std::uint32_t count = 0;
  std::uint64_t total_duration_ms = 0;
  std::uint64_t total_words = 0;
  std::uint32_t avg_wpm = 0;
  std::uint32_t current_streak_days = 0;
  std::uint32_t longest_streak_days = 0;
  std::uint64_t time_saved_vs_typing_ms = 0;
  std::vector<DayCount> words_per_day;  // oldest day first
  friend bool operator==(const RecordingStatsGlobal&, const RecordingStatsGlobal&) = default;
};

struct SessionInfo {
  bool logged_in = false;
  std::optional<std::string> email;
  bool needs_onboarding = false;
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

// Each writer appends one value (or, for serialize_recording_stopped, one member) to `out`.
void serialize_provider(json::Writer& out, Provider provider);
/// The member "channels": count of an object that `out` has open; shared by every record
/// that carries a channel count.
void serialize_channels_field(json::Writer& out, std::uint16_t channels);
void serialize_note(json::Writer& out, const Note& note);
void serialize_recording_result(json::Writer& out, const RecordingResult& result);
/// The member "result": {...} of an enclosing object that `out` has open.
void serialize_recording_stopped(json::Writer& out, const RecordingResult& result);
void serialize_transcription_result(json::Writer& out, const TranscriptionResult& result);
void serialize_audio_device(json::Writer& out, const AudioDevice& device);
void serialize_session_info(json::Writer& out, const SessionInfo& info);
void serialize_recording_stats(json::Writer& out, const RecordingStats& stats);
void serialize_recording_stats_global(json::Writer& out, const RecordingStatsGlobal& stats);

}  // namespace velno
