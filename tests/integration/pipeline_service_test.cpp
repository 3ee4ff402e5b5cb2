// The transcription pipeline against the local stand-in of the service: dictations through
// popup_dictate on the real audio worker (stepped by the test), the automatic transcription
// with its sidecar, event, popup, paste and notices, the transcription commands, and the
// authorised-call rule (refresh and retry, a final second refusal, the sign-out).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "api/mod.hpp"
#include "api/session.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "events.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/pipeline_fixture.hpp"
#include "integration/service_support.hpp"
#include "pipeline/transcription.hpp"

namespace velno::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fake_service::ScriptedAnswer;
using Names = std::vector<std::string>;

constexpr const char* kEmail = "ana@example.es";

std::string notice_json(const char* title, const char* subtitle) {
  return std::string{R"({"kind":"error","title":")"} + title + R"(","subtitle":")" + subtitle + R"(","segundos":5})";
}

class PipelineServiceTest : public testing::PipelineFixture {
 protected:
  void SetUp() override {
    PipelineFixture::SetUp();
    service_ = testing::start_fake_service(testing::trusted_certificates());
    // The account's id is the store's account, "u_1".
    service_->add_account({kEmail, "pw", true, true, true, "u_1"});
    f.app.make_client = [config = config()] { return api::ApiClient{config}; };
    auto info = api::auth_login(context(), kEmail, "pw");
    ASSERT_TRUE(info) << fmt_app_error(info.error());
    ASSERT_EQ(active_account(), "u_1");
    service_->clear_requests();
    events_before_ = f.windows.emitted().size();
  }
  void TearDown() override {
    service_.reset();
    PipelineFixture::TearDown();
  }

  api::ClientConfig config() const {
    api::ClientConfig c;
    c.base_url = service_->base_url();
    c.root_pem = testing::test_roots();
    return c;
  }
  api::SessionState& session_state() { return *f.state.get<api::SessionState>(); }
  api::SessionContext context() {
    return api::SessionContext{session_state(), f.credentials, f.app.make_client, [this](const SessionInfo& info) {
                                 return f.events.emit(events::kSessionChanged, events::session_changed_payload(info));
                               }};
  }
  std::string access_token() {
    auto token = api::current_access_token(session_state());
    return token ? std::string{token->view()} : std::string{};
  }
  std::vector<fake_service::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<fake_service::RecordedRequest> out;
    for (auto& r : service_->requests()) {
      if (std::string_view{r.target}.substr(0, r.target.find('?')) == path) out.push_back(r);
    }
    return out;
  }
  void script_dictate(int status, int times = 1, std::string body = R"({"detail":"scripted"})") {
    ScriptedAnswer answer;
    answer.method = "POST";
    answer.path = "/v1/dictate";
    answer.status = status;
    answer.times = times;
    answer.body = std::move(body);
    service_->script(answer);
  }

  // Events since the sign-in: name and payload.
  std::vector<testing::FakeWindowHost::Emitted> events_since_login() const {
    auto all = f.windows.emitted();
    return {all.begin() + static_cast<std::ptrdiff_t>(events_before_), all.end()};
  }
  Names names_since_login() const {
    Names out;
    for (const auto& e : events_since_login()) out.push_back(e.name);
    return out;
  }

  // A whole dictation through the popup's button: start, stop; the automatic transcription
  // then runs as far as it can without the clock. Answers the recording's uuid.
  std::string dictate() {
    EXPECT_EQ(call("popup_dictate"), "ok null");
    const auto started = f.windows.emitted().back();
    EXPECT_EQ(started.name, "recording-started");
    EXPECT_EQ(call("popup_dictate"), "ok null");
    return json::parse(started.payload).value().find("uuid")->text();
  }

  RecordingMetadata stored(const std::string& uuid) { return audio::find_recording_in(store(), uuid).value(); }

  std::unique_ptr<fake_service::FakeService> service_;
  std::size_t events_before_ = 0;
};

TEST_F(PipelineServiceTest, ADictationIsSentRecordedAnnouncedAndPasted) {
  service_->queue_transcript({"hola que tal", "Hola, ¿qué tal?", "openai", "m-1", 321});
  f.clipboard.replace_now(testing::text_content("anterior"));
  const std::string token = access_token();

  // While the upload is in flight, the popup's processing flag is up.
  ScriptedAnswer hold;
  hold.method = "POST";
  hold.path = "/v1/dictate";
  hold.action = ScriptedAnswer::Action::hold;
  service_->script(hold);
  std::atomic<bool> processing_during_upload{false};
  std::thread watcher{[&] {
    if (service_->wait_held(1, 10s)) processing_during_upload = processing();
    service_->release_held();
  }};

  struct AtTranscribed {
    bool processing = false;
    bool wav_exists = true;
    std::optional<RecordingStatus> status;
  } at_transcribed;
  std::string uuid;
  f.events.listen(events::kTranscribed, [&](std::string_view) {
    at_transcribed.processing = processing();
    const RecordingMetadata r = stored(uuid);
    at_transcribed.status = r.status;
    at_transcribed.wav_exists = fs::exists(r.wav_path);
  });
  struct AtPaste {
    bool processing = true;
    bool popup_visible = true;
    runtime::Duration after_transcribed{};
  } at_paste;
  runtime::Duration transcribed_at{};
  f.events.listen(events::kTranscribed, [&](std::string_view) { transcribed_at = f.runtime.elapsed(); });
  f.keyboard.on_send([&] { at_paste = AtPaste{processing(), f.popup.visible, f.runtime.elapsed() - transcribed_at}; });

  EXPECT_EQ(call("popup_dictate"), "ok null");
  uuid = json::parse(f.windows.emitted().back().payload).value().find("uuid")->text();
  EXPECT_EQ(call("popup_dictate"), "ok null");
  watcher.join();
  EXPECT_TRUE(processing_during_upload);

  // The upload: the recording's WAV as it was stored, its language, the uuid as key.
  const auto uploads = requests_to("/v1/dictate");
  ASSERT_EQ(uploads.size(), 1U);
  EXPECT_EQ(uploads[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(uploads[0].header("Idempotency-Key"), uuid);
  ASSERT_TRUE(uploads[0].multipart.has_value());
  const auto& upload = *uploads[0].multipart;
  EXPECT_EQ(upload.error, "");
  ASSERT_EQ(upload.parts.size(), 2U);
  EXPECT_EQ(upload.parts[1].content, "es");
  const auto stopped = json::parse(events_since_login()[1].payload).value();
  EXPECT_EQ(upload.wav->sha256, stopped.find("result")->find("wav_sha256")->text());

  // Recorded, deleted and announced, in that order; then the flag went down.
  ASSERT_EQ(names_since_login(), (Names{"recording-started", "recording-stopped", "transcribed"}));
  EXPECT_EQ(events_since_login()[2].payload,
            R"({"result":{"text":"Hola, ¿qué tal?","original_text":"hola que tal","provider":"openai",)"
            R"("model":"m-1","latency_ms":321}})");
  EXPECT_EQ(at_transcribed.status, RecordingStatus::sent);
  EXPECT_FALSE(at_transcribed.wav_exists);
  EXPECT_TRUE(at_transcribed.processing) << "cleared right after the event";
  EXPECT_FALSE(processing());

  const RecordingMetadata r = stored(uuid);
  EXPECT_EQ(r.status, RecordingStatus::sent);
  EXPECT_EQ(r.transcript, "Hola, ¿qué tal?");
  EXPECT_EQ(r.transcript_length, 15U);
  EXPECT_EQ(r.raw_transcript, "hola que tal");
  EXPECT_EQ(r.corrected_transcript, "Hola, ¿qué tal?");
  EXPECT_EQ(r.provider, Provider::openai);
  EXPECT_EQ(r.model, "m-1");
  EXPECT_TRUE(r.sent_at.has_value());
  EXPECT_EQ(r.last_error, std::nullopt);
  EXPECT_EQ(r.transcript_preview, std::nullopt);
  EXPECT_FALSE(fs::exists(r.wav_path));
  EXPECT_TRUE(fs::exists(audio::sidecar_path_for(r.wav_path)));

  // The popup stays 340 ms, then hides; then the paste.
  EXPECT_TRUE(f.popup.visible);
  testing::LogCapture log;
  advance(339ms);
  EXPECT_TRUE(f.popup.visible);
  EXPECT_TRUE(f.keyboard.plans().empty());
  advance(1ms);
  EXPECT_FALSE(f.popup.visible);
  ASSERT_EQ(f.keyboard.plans().size(), 1U);
  EXPECT_EQ(f.keyboard.plans()[0].size(), 4U) << "Ctrl+V";
  EXPECT_FALSE(at_paste.processing);
  EXPECT_FALSE(at_paste.popup_visible);
  EXPECT_EQ(at_paste.after_transcribed, 340ms);
  EXPECT_EQ(f.clipboard.content(), testing::text_content("anterior")) << "restored after the paste";
  EXPECT_TRUE(log.contains("INFO velno_lib::commands: transcript pasted char_count=15"));
  EXPECT_EQ(notice(), "");
  EXPECT_TRUE(f.notifier.shown().empty());
}

TEST_F(PipelineServiceTest, TheCommandsTranscribeAStoredRecordingWithoutAnythingElse) {
  service_->queue_transcript({"Hola.", "Hola.", "groq", "m-2", 7});
  const RecordingMetadata before = stored_recording("0b8f0e6e-0000-4000-8000-00000000000a");
  EXPECT_EQ(call("transcribe_recording", R"({"uuid":"0b8f0e6e-0000-4000-8000-00000000000a"})"),
            R"(ok {"text":"Hola.","original_text":null,"provider":"groq","model":"m-2","latency_ms":7})");
  const RecordingMetadata after = stored(before.uuid);
  EXPECT_EQ(after.status, RecordingStatus::sent);
  EXPECT_EQ(after.transcript, "Hola.");
  EXPECT_FALSE(fs::exists(before.wav_path));
  EXPECT_EQ(requests_to("/v1/dictate")[0].header("Idempotency-Key"), before.uuid);

  EXPECT_EQ(names_since_login(), Names{});
  EXPECT_EQ(notice(), "");
  EXPECT_TRUE(f.popup.ops.empty());
  EXPECT_TRUE(f.keyboard.plans().empty());
  EXPECT_FALSE(processing());
}

// With clients that share their connections (the product's), the start opens the connection
// the upload will find: one account read with the session's token while the capture runs.
// Without sharing (the fixture's own clients) nothing is sent at the start.
TEST_F(PipelineServiceTest, ACaptureStartOpensTheUploadsConnectionWhenClientsShareThem) {
  const std::string token = access_token();
  EXPECT_EQ(call("popup_dictate"), "ok null");
  EXPECT_EQ(call("popup_dictate"), "ok null");
  for (int i = 0; i < 3000 && requests_to("/v1/dictate").empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(requests_to("/v1/dictate").size(), 1U);
  EXPECT_TRUE(requests_to("/v1/me").empty()) << "nothing to keep, so nothing opened";

  service_->clear_requests();
  f.app.make_client = api::pooled_client_factory(config());
  EXPECT_EQ(call("popup_dictate"), "ok null");
  for (int i = 0; i < 3000 && requests_to("/v1/me").empty(); ++i) std::this_thread::sleep_for(10ms);
  const auto reads = requests_to("/v1/me");
  ASSERT_EQ(reads.size(), 1U);
  EXPECT_EQ(reads[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(call("popup_dictate"), "ok null");
  for (int i = 0; i < 3000 && requests_to("/v1/dictate").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(requests_to("/v1/dictate").size(), 1U);
  // Closes the kept connections now: the service's end would wait for them to time out.
  f.app.make_client = [config = config()] { return api::ApiClient{config}; };
}

TEST_F(PipelineServiceTest, AFailedDictationRecordsItsErrorAndPostsItsNotice) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string last_error;
    std::string notice;
  };
  const Case cases[] = {
      {"the service fails", [this] { script_dictate(500); },
       "provider unavailable: el servidor no pudo procesar el dictado (HTTP 500)",
       notice_json("Se nos ha ido el santo al cielo", "No pudimos transcribir. Inténtalo de nuevo.")},
      {"too many requests", [this] { script_dictate(429); },
       "provider unavailable: demasiadas peticiones, inténtalo en un momento",
       notice_json("Demasiados dictados seguidos", "Espera un momento y vuelve a intentarlo.")},
      {"too short for the service", [this] { script_dictate(400, 1, R"({"detail":"El audio es demasiado corto"})"); },
       "provider unavailable: el audio es demasiado corto (HTTP 400)",
       notice_json("Ha sido muy cortito", "Habla un poco más antes de parar.")},
      {"too long for the service", [this] { script_dictate(413, 1, R"({"detail":"El audio es demasiado grande"})"); },
       "provider unavailable: el audio es demasiado largo (HTTP 413)",
       notice_json("El audio es demasiado largo", "Prueba con un dictado más corto.")},
      {"the quota is spent", [this] { script_dictate(402, 1, R"({"detail":"Sin cuota"})"); },
       "provider unavailable: has agotado tu cuota de dictado (HTTP 402)",
       notice_json("Has agotado tu cuota", "Podrás volver a dictar cuando se renueve.")},
      {"no connection", [this] { service_->refuse_connections(0, 1); }, "",
       notice_json("Parece que no hay internet", "Revisa tu conexión y vuelve a intentarlo.")},
      {"signed out meanwhile",
       [this] {
         api::clear_session(session_state());
         set_active_account("u_1");
       },
       "unauthorized: no hay sesión iniciada",
       notice_json("Tu sesión ha caducado", "Entra de nuevo para seguir dictando.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_popup_values();
    c.arrange();
    const std::size_t events_before = f.windows.emitted().size();
    const std::string uuid = dictate();
    const RecordingMetadata r = stored(uuid);
    EXPECT_EQ(r.status, RecordingStatus::failed);
    ASSERT_TRUE(r.last_error.has_value());
    if (!c.last_error.empty()) {
      EXPECT_EQ(*r.last_error, c.last_error);
    } else {
      EXPECT_THAT(*r.last_error, ::testing::StartsWith("no network connection: "));
    }
    EXPECT_TRUE(fs::exists(r.wav_path));
    EXPECT_EQ(notice(), c.notice);
    EXPECT_FALSE(processing());
    EXPECT_TRUE(f.popup.visible);
    EXPECT_EQ(f.windows.emitted().size(), events_before + 2) << "started and stopped, not transcribed";
    advance(1s);
    EXPECT_TRUE(f.keyboard.plans().empty());
  }
}

TEST_F(PipelineServiceTest, AnExpiredTokenIsRefreshedOnceAndTheUploadRetriedWithTheNewOne) {
  const std::string first_token = access_token();
  const auto stored_before = f.credentials.refresh_token();
  const RecordingMetadata r = stored_recording("0b8f0e6e-0000-4000-8000-00000000000a");
  service_->expire_access_tokens();

  EXPECT_THAT(call("retry_transcription", R"({"uuid":"0b8f0e6e-0000-4000-8000-00000000000a"})"),
              ::testing::StartsWith(R"(ok {"text":)"));
  const auto uploads = requests_to("/v1/dictate");
  ASSERT_EQ(uploads.size(), 2U);
  EXPECT_EQ(uploads[0].status, 401);
  EXPECT_EQ(uploads[1].status, 200);
  EXPECT_EQ(uploads[0].header("Authorization"), "Bearer " + first_token);
  EXPECT_EQ(uploads[1].header("Authorization"), "Bearer " + access_token());
  EXPECT_NE(access_token(), first_token);
  EXPECT_EQ(uploads[0].header("Idempotency-Key"), r.uuid);
  EXPECT_EQ(uploads[1].header("Idempotency-Key"), r.uuid);
  EXPECT_EQ(uploads[0].multipart->wav->sha256, uploads[1].multipart->wav->sha256) << "the same bytes again";
  EXPECT_NE(uploads[0].multipart->boundary, uploads[1].multipart->boundary);
  EXPECT_EQ(requests_to("/v1/auth/refresh").size(), 1U);
  EXPECT_NE(f.credentials.refresh_token(), stored_before) << "the refresh token rotated";
  EXPECT_EQ(stored(r.uuid).status, RecordingStatus::sent);
  EXPECT_EQ(names_since_login(), Names{}) << "a refresh alone announces nothing";
}

TEST_F(PipelineServiceTest, ARefusalAfterTheRefreshIsTheAnswerWithoutAnotherRefresh) {
  const RecordingMetadata r = stored_recording("0b8f0e6e-0000-4000-8000-00000000000a");
  script_dictate(401, 2);
  EXPECT_EQ(call("transcribe_recording", R"({"uuid":"0b8f0e6e-0000-4000-8000-00000000000a"})"),
            R"(error {"kind":"unauthorized","message":"unauthorized: token inválido o caducado"})");
  EXPECT_EQ(requests_to("/v1/dictate").size(), 2U);
  EXPECT_EQ(requests_to("/v1/auth/refresh").size(), 1U);
  EXPECT_TRUE(api::snapshot_session(session_state()).has_value()) << "still signed in, with the new tokens";
  EXPECT_EQ(names_since_login(), Names{});
  EXPECT_EQ(stored(r.uuid).last_error, "unauthorized: token inválido o caducado");
}

TEST_F(PipelineServiceTest, ARefusedRefreshSignsOutAndTheFailureIsStillRecorded) {
  service_->expire_access_tokens();
  service_->revoke_refresh_tokens();
  const std::string uuid = dictate();

  EXPECT_EQ(names_since_login(), (Names{"recording-started", "recording-stopped", "session-changed"}));
  EXPECT_EQ(events_since_login()[2].payload, R"({"logged_in":false,"email":null,"needs_onboarding":false})");
  EXPECT_FALSE(api::snapshot_session(session_state()).has_value());
  EXPECT_EQ(f.credentials.refresh_token(), std::nullopt) << "the stored token is deleted";
  EXPECT_EQ(active_account(), std::nullopt);
  EXPECT_EQ(requests_to("/v1/dictate").size(), 1U);

  // The sign-out cleared the active account on the way; the outcome still reached the sidecar.
  const RecordingMetadata r = stored(uuid);
  EXPECT_EQ(r.status, RecordingStatus::failed);
  EXPECT_EQ(r.last_error, "session expired: el servidor rechazó el refresh token");
  EXPECT_EQ(notice(), notice_json("Tu sesión ha caducado", "Entra de nuevo para seguir dictando."));
  EXPECT_FALSE(processing());
}

}  // namespace
}  // namespace velno::pipeline
