/*
 * Maps the Provider and RecordingStatus enums to their stored names and writes each record as one
 * compact JSON value through json::Writer, keys in a fixed order. provider_from_json_name inverts
 * provider_json_name by trying each enumerator in turn, so a new enumerator needs both a case in
 * the switch and a place in that list. The writers build on one another: recording results take
 * their channel count from serialize_channels_field, transcription results their provider from
 * serialize_provider, and serialize_recording_stopped emits only a member around a recording
 * result.
 */
#include "common/types.hpp"

#include "common/json.hpp"

namespace velno {

std::string_view provider_json_name(Provider provider) {
  switch (provider) {
    case Provider::groq: return "groq";
    case Provider::openai: return "openai";
    case Provider::mistral: return "mistral";
  }
  // Reached only by a value outside the three enumerators, which is then written as "groq".
  return "groq";
}

std::optional<Provider> provider_from_json_name(std::string_view name) {
  // The match is byte for byte: "openai" gives Provider::openai, while "OpenAI" or an empty name
  // gives nullopt.
  for (Provider p : {Provider::groq, Provider::openai, Provider::mistral}) {
    if (provider_json_name(p) == name) return p;
  }
  return std::nullopt;
}

std::string_view recording_status_name(RecordingStatus status) {
  switch (status) {
    case RecordingStatus::pending: return "pending";
    case RecordingStatus::sent: return "sent";
    case RecordingStatus::failed: return "failed";
  }
  // As with providers, a value outside the three enumerators is written as "pending".
  return "pending";
}

// A bare string value with no key, so the caller writes the key first, as the transcription writer
// does.
void serialize_provider(json::Writer& out, Provider provider) { out.string(provider_json_name(provider)); }

void serialize_channels_field(json::Writer& out, std::uint16_t channels) { out.key("channels").number(channels); }

void serialize_note(json::Writer& out, const Note& note) {
  out.begin_object();
  out.key("id").string(note.id);
  out.key("created_at").string(note.created_at);
  out.key("content").string(note.content);
  out.end_object();
}

void serialize_recording_result(json::Writer& out, const RecordingResult& r) {
  out.begin_object();
  out.key("uuid").string(r.uuid);
  out.key("path").string(r.path);
  out.key("sidecar_path").string(r.sidecar_path);
  out.key("duration_ms").number(r.duration_ms);
  out.key("sample_rate").number(r.sample_rate);
  serialize_channels_field(out, r.channels);
  out.key("samples_written").number(r.samples_written);
  out.key("bytes_written").number(r.bytes_written);
  out.key("device_name").string(r.device_name);
  out.key("wav_sha256").string(r.wav_sha256);
  out.end_object();
}

// The caller must have an object open; this adds the key "result" and then the whole recording
// object as its value.
void serialize_recording_stopped(json::Writer& out, const RecordingResult& result) {
  out.key("result");
  serialize_recording_result(out, result);
}

void serialize_transcription_result(json::Writer& out, const TranscriptionResult& r) {
  out.begin_object();
  out.key("text").string(r.text);
  out.key("original_text").optional_string(r.original_text);
  // The key goes first because serialize_provider writes only the value.
  out.key("provider");
  serialize_provider(out, r.provider);
  out.key("model").string(r.model);
  out.key("latency_ms").number(r.latency_ms);
  out.end_object();
}

void serialize_audio_device(json::Writer& out, const AudioDevice& device) {
  out.begin_object();
  out.key("name").string(device.name);
  out.key("is_default").boolean(device.is_default);
  out.end_object();
}

void serialize_session_info(json::Writer& out, const SessionInfo& info) {
  out.begin_object();
  out.key("logged_in").boolean(info.logged_in);
  out.key("email").optional_string(info.email);
  out.key("needs_onboarding").boolean(info.needs_onboarding);
  out.end_object();
}

void serialize_recording_stats(json::Writer& out, const RecordingStats& s) {
  out.begin_object();
  out.key("count").number(s.count);
  out.key("total_duration_ms").number(s.total_duration_ms);
  out.key("total_words").number(s.total_words);
  out.key("avg_wpm").number(s.avg_wpm);
  out.key("streak_days").number(s.streak_days);
  out.end_object();
}

void serialize_recording_stats_global(json::Writer& out, const RecordingStatsGlobal& s) {
  out.begin_object();
  out.key("count").number(s.count);
  out.key("total_duration_ms").number(s.total_duration_ms);
  out.key("total_words").number(s.total_words);
  out.key("avg_wpm").number(s.avg_wpm);
  out.key("current_streak_days").number(s.current_streak_days);
  out.key("longest_streak_days").number(s.longest_streak_days);
  out.key("time_saved_vs_typing_ms").number(s.time_saved_vs_typing_ms);
  // One object per day in the vector's own order, each with date, words, duration_ms and count; an
  // empty vector gives an empty array.
  out.key("words_per_day").begin_array();
  for (const DayCount& day : s.words_per_day) {
    out.begin_object();
    out.key("date").string(day.date);
    out.key("words").number(day.words);
    out.key("duration_ms").number(day.duration_ms);
    out.key("count").number(day.count);
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

}  // namespace velno
