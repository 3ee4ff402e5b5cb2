// The transcription pipeline without a service: the result built from an answer, the notices,
// the sidecar updates, the deletion of sent audio, and the transcription commands up to the
// point where a session would be needed. The service's side is in tests/integration.
#include "pipeline/transcription.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "api/upload.hpp"
#include "common/file_ops.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/pipeline_fixture.hpp"
#include "pipeline/remote.hpp"

namespace velno::pipeline {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUuid = "0b8f0e6e-0000-4000-8000-00000000000a";

// The text as it stands inside a JSON string (a Windows path's backslashes come escaped).
std::string in_json(std::string_view text) {
  std::string quoted;
  json::append_quoted(quoted, text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string notice_json(const char* title, const char* subtitle) {
  return std::string{R"({"kind":"error","title":")"} + title + R"(","subtitle":")" + subtitle + R"(","segundos":5})";
}

TEST(ErrorNotice, ChosenByTheErrorKindOrTheServicesRefusalAndNoneForAudioTooShort) {
  const std::string session = notice_json("Tu sesión ha caducado", "Entra de nuevo para seguir dictando.");
  const std::string network = notice_json("Parece que no hay internet", "Revisa tu conexión y vuelve a intentarlo.");
  const std::string other =
      notice_json("Se nos ha ido el santo al cielo", "No pudimos transcribir. Inténtalo de nuevo.");
  struct Case {
    const char* name;
    AppError error;
    std::optional<std::string> notice;
  };
  const Case cases[] = {
      {"unauthorized", AppError::unauthorized("no hay sesión iniciada"), session},
      {"session expired", AppError::session_expired("el servidor rechazó el refresh token"), session},
      {"no network", AppError::no_network("connect failed"), network},
      {"authentication failed", AppError::auth_failed("credenciales inválidas"), other},
      {"provider unavailable", AppError::provider_unavailable("HTTP 500"), other},
      {"upgrade required", AppError::upgrade_required(), other},
      {"input/output", AppError::io_text("disk gone"), other},
      {"audio too short", AppError::audio_too_short(100), std::nullopt},
      {"the service found the clip too short",
       AppError::provider_unavailable("el audio es demasiado corto (HTTP 400)", Refusal::audio_too_short),
       notice_json("Ha sido muy cortito", "Habla un poco más antes de parar.")},
      {"the service found the clip too long",
       AppError::provider_unavailable("el audio es demasiado largo (HTTP 413)", Refusal::audio_too_long),
       notice_json("El audio es demasiado largo", "Prueba con un dictado más corto.")},
      {"the service asks to slow down",
       AppError::provider_unavailable("demasiadas peticiones, inténtalo en un momento", Refusal::rate_limited),
       notice_json("Demasiados dictados seguidos", "Espera un momento y vuelve a intentarlo.")},
      {"the account's quota is spent",
       AppError::provider_unavailable("has agotado tu cuota de dictado (HTTP 402)", Refusal::quota_exceeded),
       notice_json("Has agotado tu cuota", "Podrás volver a dictar cuando se renueve.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_notice_for(c.error), c.notice);
  }
}

TEST(TranscriptionResultFromAnswer, OriginalTextOnlyWhenItDiffersAndTheProviderRule) {
  struct Case {
    const char* name;
    const char* raw;
    const char* final_text;
    const char* provider;
    std::optional<std::string> original;
    Provider want_provider;
  };
  const Case cases[] = {
      {"equal texts", "hola", "hola", "groq", std::nullopt, Provider::groq},
      {"a trailing space differs", "hola ", "hola", "openai", "hola ", Provider::openai},
      {"corrected", "hola que tal", "Hola, ¿qué tal?", "mistral", "hola que tal", Provider::mistral},
      {"another case is not groq", "a", "a", "Groq", std::nullopt, Provider::mistral},
      {"an unknown provider", "a", "a", "whisper", std::nullopt, Provider::mistral},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const api::DictateResponse answer{c.raw, "corrected, not used", c.final_text, c.provider, "m-1", 321};
    const TranscriptionResult result = to_transcription_result(answer);
    EXPECT_EQ(result, (TranscriptionResult{c.final_text, c.original, c.want_provider, "m-1", 321}));
  }
}

class TranscriptionTest : public testing::PipelineFixture {
 protected:
  RecordingRef ref(const std::string& uuid = kUuid) const { return recording_ref(uuid).value(); }

  // Every file under the application folder, to show that nothing was written.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) out.insert(entry.path().string());
    return out;
  }
};

TEST_F(TranscriptionTest, TheSidecarRecordsASuccessOrAFailureAndKeepsEverythingElse) {
  RecordingMetadata before = stored_recording(kUuid);
  before.raw_transcript = "manana";
  before.corrected_transcript = "Mañana";
  before.transcript_preview = "vista previa";
  before.last_error = "an earlier failure";
  ASSERT_TRUE(audio::write_sidecar(testing::wav_file(before), before));

  const TranscriptionResult result{"Mañana, ¿sí?", "manana si", Provider::openai, "m-1", 321};
  ASSERT_TRUE(update_sidecar_after_transcription(ref(), result));
  RecordingMetadata want = before;
  want.status = RecordingStatus::sent;
  want.provider = Provider::openai;
  want.model = "m-1";
  want.transcript = "Mañana, ¿sí?";
  want.transcript_length = 12;  // "ñ" and "¿" count one each
  want.transcript_preview.reset();
  want.last_error.reset();
  RecordingMetadata after = sidecar(kUuid);
  ASSERT_TRUE(after.sent_at.has_value());
  EXPECT_TRUE(std::regex_match(*after.sent_at, std::regex{"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z"})) << *after.sent_at;
  want.sent_at = after.sent_at;
  EXPECT_EQ(after, want);

  ASSERT_TRUE(update_sidecar_after_transcription(ref(), fail(AppError::no_network("connect failed"))));
  want.status = RecordingStatus::failed;
  want.last_error = "no network connection: connect failed";
  EXPECT_EQ(sidecar(kUuid), want) << "a failure changes the status and the last error only";
}

TEST_F(TranscriptionTest, ASidecarNamingAFileOutsideTheStoreIsNeitherRewrittenNorDeleted) {
  RecordingMetadata r = stored_recording(kUuid);
  const fs::path outside = root_ / "outside.wav";
  std::ofstream{outside} << "RIFF";
  r.wav_path = outside.string();
  ASSERT_TRUE(audio::write_sidecar(store() / today() / (std::string{kUuid} + ".wav"), r));
  const auto before = files();

  const auto updated = update_sidecar_after_transcription(ref(), fail(AppError::io_text("x")));
  ASSERT_FALSE(updated);
  EXPECT_EQ(fmt_app_error(updated.error()),
            "invalid configuration: refusing a wav_path outside the recordings directory");
  testing::LogCapture log;
  delete_sent_audio(ref());
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_EQ(files(), before);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre(::testing::StartsWith(
                               "WARN velno_lib::commands: delete_audio_after_send: failed error=invalid configuration: "
                               "refusing a wav_path outside the recordings directory")));
}

TEST_F(TranscriptionTest, DeletingSentAudioKeepsTheSidecarAndCountsAMissingFileAsDeleted) {
  const RecordingMetadata r = stored_recording(kUuid);
  const std::string uuid_field = std::string{" uuid=\""} + kUuid + "\"";
  testing::LogCapture log;
  delete_sent_audio(ref());
  EXPECT_FALSE(fs::exists(testing::wav_file(r)));
  EXPECT_EQ(sidecar(kUuid), r);
  delete_sent_audio(ref());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "DEBUG velno_lib::commands: audio file deleted after successful transcription" + uuid_field,
                "DEBUG velno_lib::commands: audio file deleted after successful transcription" + uuid_field}));

  log.clear();
  delete_sent_audio(ref("1b8f0e6e-0000-4000-8000-00000000000b"));
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_THAT(log.lines()[0], ::testing::StartsWith("WARN velno_lib::commands: delete_audio_after_send: cannot find "
                                                    "sidecar error=invalid configuration: recording 1b8f0e6e"));
}

TEST_F(TranscriptionTest, TheCommandsRefuseAUuidThatIsNotPlainBeforeAnyPathIsBuilt) {
  // Were "../x" joined to a day folder, it would name this sidecar at the store's root.
  stored_recording(kUuid);
  RecordingMetadata planted = sidecar(kUuid);
  planted.uuid = "x";
  std::ofstream{store() / "x.json"} << audio::sidecar_text(planted);
  const auto before = files();

  for (const char* command : {"transcribe_recording", "retry_transcription"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, R"({"uuid":"../x"})"),
              R"(error {"kind":"config","message":"invalid configuration: recording ../x not found under )" +
                  in_json(file_ops::path_text(store())) + R"("})");
    EXPECT_EQ(files(), before) << "nothing read outside, nothing written";
  }
}

TEST_F(TranscriptionTest, TheCommandsReadTheirUuidArgument) {
  EXPECT_EQ(call("transcribe_recording"),
            "error \"invalid args `uuid` for command `transcribe_recording`: missing required key uuid\"");
  EXPECT_THAT(call("retry_transcription", R"({"uuid":7})"),
              ::testing::StartsWith("error \"invalid args `uuid` for command `retry_transcription`: "));
}

TEST_F(TranscriptionTest, AnUnknownRecordingIsTheLookupsErrorAndNothingIsWritten) {
  stored_recording(kUuid);
  const auto before = files();
  struct Case {
    const char* command;
    const char* warning;
  };
  for (const Case c : {Case{"transcribe_recording", "failed to update sidecar after transcription"},
                       Case{"retry_transcription", "failed to update sidecar after retry"}}) {
    SCOPED_TRACE(c.command);
    testing::LogCapture log;
    const std::string missing = "1b8f0e6e-0000-4000-8000-00000000000b";
    const std::string error =
        "invalid configuration: recording " + missing + " not found under " + file_ops::path_text(store());
    EXPECT_EQ(call(c.command, R"({"uuid":")" + missing + R"("})"),
              R"(error {"kind":"config","message":")" + in_json(error) + R"("})");
    EXPECT_EQ(files(), before);
    EXPECT_TRUE(log.contains("WARN velno_lib::commands: " + std::string{c.warning} + " error=" + error + " uuid=\"" +
                             missing + "\""))
        << ::testing::PrintToString(log.lines());
  }
}

TEST_F(TranscriptionTest, WithoutASessionTheWavIsPreparedFirstAndTheFailureRecorded) {
  struct Case {
    const char* name;
    const char* uuid;
    int wav_ms;  // 0: no WAV file
    std::string kind;
  };
  const Case cases[] = {
      {"the WAV is there: the missing session is the error", kUuid, 500, "unauthorized"},
      {"no WAV: its error comes before the session's", "1b8f0e6e-0000-4000-8000-00000000000b", 0, "unexpected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordingMetadata r = stored_recording(c.uuid, c.wav_ms);
    const std::string answer = call("retry_transcription", std::string{R"({"uuid":")"} + c.uuid + R"("})");
    EXPECT_THAT(answer, ::testing::StartsWith(R"(error {"kind":")" + c.kind + R"(")"));
    const RecordingMetadata after = sidecar(c.uuid);
    EXPECT_EQ(after.status, RecordingStatus::failed);
    ASSERT_TRUE(after.last_error.has_value());
    EXPECT_THAT(answer, ::testing::HasSubstr(R"("message":")" + in_json(*after.last_error) + R"(")"));
    EXPECT_EQ(fs::exists(testing::wav_file(r)), c.wav_ms > 0) << "a failure deletes nothing";
    if (c.wav_ms > 0) {
      EXPECT_EQ(*after.last_error, "unauthorized: no hay sesión iniciada");
    }
  }
  EXPECT_EQ(f.windows.emitted().size(), 0U) << "the commands emit no event";
  EXPECT_EQ(notice(), "") << "and post no notice";
  EXPECT_FALSE(processing());
  EXPECT_TRUE(f.popup.ops.empty()) << "nor touch the popup";
  EXPECT_TRUE(f.keyboard.plans().empty()) << "nor paste";
}

TEST_F(TranscriptionTest, WithoutAnAccountNothingCanBeFound) {
  set_active_account(std::nullopt);
  testing::LogCapture log;
  EXPECT_EQ(
      call("transcribe_recording", std::string{R"({"uuid":")"} + kUuid + R"("})"),
      R"(error {"kind":"config","message":"invalid configuration: no active account for user-scoped local storage"})");
  EXPECT_TRUE(
      log.contains(std::string{"WARN velno_lib::commands: failed to update sidecar after transcription error=invalid "
                               "configuration: no active account for user-scoped local storage uuid=\""} +
                   kUuid + "\""));
}

}  // namespace
}  // namespace velno::pipeline
