/*
 * Tests the compact JSON that each shared-record serializer writes, and the round trip between
 * provider values and their JSON names. The write helper runs one serializer on a fresh writer and
 * returns the text. Each case compares exact bytes, so key order, null handling and escaping are
 * all fixed.
 */
#include "common/types.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "common/json.hpp"

namespace velno {
namespace {

// The writer appends into out, and out is returned only after fn has finished writing.
std::string write(const std::function<void(json::Writer&)>& fn) {
  std::string out;
  json::Writer w{out};
  fn(w);
  return out;
}

// device_name holds quotes and non-ASCII letters so the full-record case covers escaping as well.
RecordingResult sample_result() {
  return RecordingResult{
      .uuid = "0b8f0e6e-3c1d-4e47-9d43-0a8f2f1c9b11",
      .path = "/home/ana/.local/share/Velno/users/u_1/recordings/2024-03-07/0b8f.wav",
      .sidecar_path = "/home/ana/.local/share/Velno/users/u_1/recordings/2024-03-07/0b8f.json",
      .duration_ms = 2500,
      .sample_rate = 16000,
      .channels = 1,
      .samples_written = 40000,
      .bytes_written = 80044,
      .device_name = "Micrófono \"USB\"",
      .wav_sha256 = std::string(64, 'a'),
  };
}

TEST(SharedRecords, CompactJsonForms) {
  struct Case {
    const char* name;
    std::function<void(json::Writer&)> fn;
    std::string want;
  };
  const Case cases[] = {
      {"provider mistral", [](json::Writer& w) { serialize_provider(w, Provider::mistral); }, R"("mistral")"},
      {"note with empty content",
       [](json::Writer& w) {
         // Empty content is still written as an empty string, not left out.
         serialize_note(w, Note{"20240307-102030-ab12", "2024-03-07T10:20:30Z", ""});
       },
       R"({"id":"20240307-102030-ab12","created_at":"2024-03-07T10:20:30Z","content":""})"},
      {"note keeps accents raw and escapes line breaks",
       [](json::Writer& w) {
         // Accented letters are written as raw bytes, while the line break becomes the two
         // characters backslash and n.
         serialize_note(w, Note{"n", "t", "línea 1\nlínea 2"});
       },
       "{\"id\":\"n\",\"created_at\":\"t\",\"content\":\"línea 1\\nlínea 2\"}"},
      {"recording result", [](json::Writer& w) { serialize_recording_result(w, sample_result()); },
       R"({"uuid":"0b8f0e6e-3c1d-4e47-9d43-0a8f2f1c9b11",)"
       R"("path":"/home/ana/.local/share/Velno/users/u_1/recordings/2024-03-07/0b8f.wav",)"
       R"("sidecar_path":"/home/ana/.local/share/Velno/users/u_1/recordings/2024-03-07/0b8f.json",)"
       R"("duration_ms":2500,"sample_rate":16000,"channels":1,"samples_written":40000,"bytes_written":80044,)"
       R"("device_name":"Micrófono \"USB\"","wav_sha256":")" +
           std::string(64, 'a') + R"("})"},
      {"empty recording result writes empty texts and zeros",
       [](json::Writer& w) { serialize_recording_result(w, RecordingResult{}); },
       R"({"uuid":"","path":"","sidecar_path":"","duration_ms":0,"sample_rate":0,"channels":0,)"
       R"("samples_written":0,"bytes_written":0,"device_name":"","wav_sha256":""})"},
      {"recording stopped is one member of an enclosing object",
       [](json::Writer& w) {
         // serialize_recording_stopped writes a "result" member rather than a whole object, so the
         // test opens and closes the object around it.
         w.begin_object();
         serialize_recording_stopped(w, RecordingResult{});
         w.end_object();
       },
       R"({"result":{"uuid":"","path":"","sidecar_path":"","duration_ms":0,"sample_rate":0,"channels":0,)"
       R"("samples_written":0,"bytes_written":0,"device_name":"","wav_sha256":""}})"},
      {"transcription without correction writes original_text null",
       [](json::Writer& w) {
         // A missing original_text is written as null, not left out.
         serialize_transcription_result(w, TranscriptionResult{"Hola.", std::nullopt, Provider::groq, "m", 812});
       },
       R"({"text":"Hola.","original_text":null,"provider":"groq","model":"m","latency_ms":812})"},
      {"transcription with correction",
       [](json::Writer& w) {
         serialize_transcription_result(w, TranscriptionResult{"Hola.", "hola", Provider::openai, "m", 0});
       },
       R"({"text":"Hola.","original_text":"hola","provider":"openai","model":"m","latency_ms":0})"},
      {"signed-out session", [](json::Writer& w) { serialize_session_info(w, SessionInfo{}); },
       R"({"logged_in":false,"email":null,"needs_onboarding":false})"},
      {"signed-in session",
       [](json::Writer& w) {
         serialize_session_info(w, SessionInfo{true, "ana@x.es", true});
       },
       R"({"logged_in":true,"email":"ana@x.es","needs_onboarding":true})"},
      {"audio device",
       [](json::Writer& w) {
         serialize_audio_device(w, AudioDevice{"Micrófono \"USB\"", true});
       },
       R"({"name":"Micrófono \"USB\"","is_default":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write(c.fn), c.want);
  }
}

TEST(SharedRecords, ProviderNamesRoundTrip) {
  for (Provider p : {Provider::groq, Provider::openai, Provider::mistral}) {
    // Converting a provider to its name and back must give the same value for every provider.
    EXPECT_EQ(provider_from_json_name(provider_json_name(p)), p);
  }
  // Parsing is case-sensitive: a capitalized name is rejected, and so is an empty one.
  EXPECT_EQ(provider_from_json_name("Groq"), std::nullopt);
  EXPECT_EQ(provider_from_json_name(""), std::nullopt);
}

}  // namespace
}  // namespace velno
