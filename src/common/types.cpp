#include "common/types.hpp"

#include "common/json.hpp"

namespace velno {

std::string_view provider_json_name(Provider provider) {
  switch (provider) {
    case Provider::groq: return "groq";
    case Provider::openai: return "openai";
    case Provider::mistral: return "mistral";
  }
  return "groq";
}

std::optional<Provider> provider_from_json_name(std::string_view name) {
  for (Provider p : {Provider::groq, Provider::openai, Provider::mistral}) {
    if (provider_json_name(p) == name) return p;
  }
  return std::nullopt;
}

void serialize_provider(json::Writer& out, Provider provider) { out.string(provider_json_name(provider)); }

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
  out.key("channels").number(r.channels);
  out.key("samples_written").number(r.samples_written);
  out.key("bytes_written").number(r.bytes_written);
  out.key("device_name").string(r.device_name);
  out.key("wav_sha256").string(r.wav_sha256);
  out.end_object();
}

void serialize_recording_stopped(json::Writer& out, const RecordingResult& result) {
  out.key("result");
  serialize_recording_result(out, result);
}

void serialize_transcription_result(json::Writer& out, const TranscriptionResult& r) {
  out.begin_object();
  out.key("text").string(r.text);
  out.key("original_text").optional_string(r.original_text);
  out.key("provider");
  serialize_provider(out, r.provider);
  out.key("model").string(r.model);
  out.key("latency_ms").number(r.latency_ms);
  out.end_object();
}

void serialize_session_info(json::Writer& out, const SessionInfo& info) {
  out.begin_object();
  out.key("logged_in").boolean(info.logged_in);
  out.key("email").optional_string(info.email);
  out.key("needs_onboarding").boolean(info.needs_onboarding);
  out.end_object();
}

}  // namespace velno
