// The local stand-in itself: its control surface over HTTP, the version gate, and the
// executable a development run starts.
#include "fake_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "api/client.hpp"
#include "api/history.hpp"
#include "api/personalization.hpp"
#include "api/upload.hpp"
#include "audio/transform.hpp"
#include "common/json.hpp"
#include "fakes/temp_folder.hpp"
#include "integration/service_support.hpp"
#include "multipart.hpp"

// Integration tests for the in-process fake service. The first group drives one instance per test
// through its `/__fake/` control surface, seeding accounts, scripted failures, transcripts,
// history and traits, and then checks what the client API sees. Standalone tests cover the strict
// multipart parser, the default-off control surface and the minimum-version gate. A state-file
// fixture starts, stops and restarts a service on the same JSON file to show that data persists
// and that bad files are refused untouched. The last test spawns the built executable and stops it
// with SIGTERM.
extern char** environ;

namespace velno::fake_service {
namespace {

using api::ApiClient;
using api::Credentials;
using api::HttpBody;
using api::Method;

// Credentials for the account that most tests seed first, so login and signup calls line up with
// the seeded email and password.
Credentials ana() { return Credentials{"ana@example.es", Secret{std::string_view{"pw"}}}; }

// Fixture starting a fresh TLS fake service with the control surface on, so each test begins with
// no accounts and an empty request log.
class FakeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options options;
    options.cert_file = testing::trusted_certificates().cert;
    options.key_file = testing::trusted_certificates().key;
    options.control_surface = true;
    service_ = std::move(FakeService::start(options).value());
  }
  // Builds a new client on each call. It points at this test's service and trusts the test roots,
  // so the certificate loaded in SetUp verifies.
  ApiClient client() const {
    api::ClientConfig config;
    config.base_url = service_->base_url();
    config.root_pem = testing::test_roots();
    return ApiClient{config};
  }
  // Sends one control-surface request and returns its HTTP status, or -1 when the request failed
  // before any response. An empty body sends no payload at all. When answer is given, it receives
  // the response body text.
  long control(Method method, std::string_view path, std::string body = {}, std::string* answer = nullptr) {
    ApiClient c = client();
    std::optional<HttpBody> payload;
    if (!body.empty()) payload = HttpBody{"application/json", Secret{body}};
    auto sent = c.send(method, path, nullptr, std::move(payload));
    if (!sent) return -1;
    if (answer != nullptr) *answer = std::string{sent->body.view()};
    return sent->status;
  }
  std::unique_ptr<FakeService> service_;
};

TEST_F(FakeServiceTest, ControlSurfaceDrivesTheService) {
  // Seeding with onboarded true is why the fetch_me below reports no onboarding needed.
  ASSERT_EQ(control(Method::post, "/__fake/accounts", R"({"email":"ana@example.es","password":"pw","onboarded":true})"),
            200);
  ApiClient c = client();
  auto tokens = api::login(c, ana());
  ASSERT_TRUE(tokens) << fmt_app_error(tokens.error());
  EXPECT_FALSE(api::fetch_me(c, tokens->access_token)->needs_onboarding);

  // Scripts one GET /v1/me to fail with 503. The next assert shows how the client turns that into
  // its provider-unavailable message.
  ASSERT_EQ(control(Method::post, "/__fake/script", R"({"method":"GET","path":"/v1/me","status":503})"), 200);
  EXPECT_EQ(fmt_app_error(api::fetch_me(c, tokens->access_token).error()),
            "provider unavailable: no se pudo leer la cuenta (HTTP 503)");

  // Invalidates issued access tokens, so the same token now yields unauthorized instead of the
  // account.
  ASSERT_EQ(control(Method::post, "/__fake/expire-access-tokens"), 200);
  EXPECT_EQ(api::fetch_me(c, tokens->access_token).error().kind(), ErrorKind::unauthorized);

  // Revoking refresh tokens makes a later refresh fail as session_expired, not as unauthorized.
  ASSERT_EQ(control(Method::post, "/__fake/revoke-refresh-tokens"), 200);
  EXPECT_EQ(api::refresh_tokens(c, {tokens->refresh_token}).error().kind(), ErrorKind::session_expired);

  std::string listing;
  ASSERT_EQ(control(Method::get, "/__fake/requests", {}, &listing), 200);
  auto parsed = json::parse(listing);
  ASSERT_TRUE(parsed) << listing;
  // Five entries are login, three /v1/me calls and one refresh. Index 2 is the scripted 503, and
  // none of the /__fake calls appear.
  ASSERT_EQ(parsed->children().size(), 5U) << "control calls are not logged";
  EXPECT_EQ(parsed->children()[0].find("target")->text(), "/v1/auth/login");
  EXPECT_EQ(parsed->children()[2].find("status")->magnitude(), 503U);

  // Clearing the log over HTTP must show up in the in-process accessor as well. The reset after it
  // drops the seeded account, so login fails with auth_failed.
  ASSERT_EQ(control(Method::del, "/__fake/requests"), 200);
  EXPECT_TRUE(service_->requests().empty());
  ASSERT_EQ(control(Method::post, "/__fake/reset"), 200);
  EXPECT_EQ(api::login(c, ana()).error().kind(), ErrorKind::auth_failed);
}

TEST_F(FakeServiceTest, ControlSurfaceSeedsDictationsAndData) {
  ASSERT_EQ(control(Method::post, "/__fake/accounts", R"({"email":"ana@example.es","password":"pw"})"), 200);
  // Queues the transcript that the next /v1/dictate upload returns, including the provider, model
  // and latency it reports.
  ASSERT_EQ(control(Method::post, "/__fake/next-transcript",
                    R"({"raw":"mi firma","provider":"openai","model":"m1","latency_ms":9})"),
            200);
  // A seeded item may carry a negative latency_ms; the history check below gets -2 back unchanged.
  ASSERT_EQ(control(Method::post, "/__fake/history",
                    R"({"email":"ana@example.es","items":[{"text":"antiguo","created_at":"2024-05-01T08:00:00Z",)"
                    R"("duration_ms":1000,"latency_ms":-2}]})"),
            200);
  ASSERT_EQ(control(Method::post, "/__fake/traits", R"({"email":"ana@example.es","traits":[{"observacion":"o"}]})"),
            200);
  // Created_at must be a real instant, so "ayer" is refused with 400. An unknown email on the
  // traits route gives 404.
  EXPECT_EQ(control(Method::post, "/__fake/history",
                    R"({"email":"ana@example.es","items":[{"text":"x","created_at":"ayer"}]})"),
            400);
  EXPECT_EQ(control(Method::post, "/__fake/traits", R"({"email":"nadie@example.es","traits":[]})"), 404);

  ApiClient c = client();
  auto tokens = api::login(c, ana());
  ASSERT_TRUE(tokens);
  ASSERT_TRUE(api::create_injection(c, tokens->access_token, {"firma", "Un saludo"}));
  // 8000 zero samples at 16 kHz make 500 ms of audio, which the request log later reports as
  // duration_ms 500.
  const std::vector<float> half_second(8000, 0.0F);
  auto dictated = api::upload_for_transcription(c, tokens->access_token,
                                                audio::encode_wav_16k_mono(half_second).value(), "es", "k-1");
  ASSERT_TRUE(dictated) << fmt_app_error(dictated.error());
  // The raw queued text "mi firma" becomes "Mi firma." and then "Mi Un saludo." once the injection
  // created above replaces the word "firma".
  EXPECT_EQ(*dictated, (api::DictateResponse{"mi firma", "Mi firma.", "Mi Un saludo.", "openai", "m1", 9}));

  // The new dictation is listed before the seeded item, and both appear on one page of up to 10.
  auto page = api::fetch_history_page(c, tokens->access_token, 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->items.size(), 2U);
  EXPECT_EQ(page->items[0].text, "Mi Un saludo.");
  EXPECT_EQ(page->items[0].provider, "openai");
  EXPECT_EQ(page->items[1].text, "antiguo");
  EXPECT_EQ(page->items[1].latency_ms, -2);
  EXPECT_EQ(api::list_profile_traits(c, tokens->access_token)->size(), 1U);

  std::string listing;
  ASSERT_EQ(control(Method::get, "/__fake/requests", {}, &listing), 200);
  auto parsed = json::parse(listing);
  ASSERT_TRUE(parsed) << listing;
  const json::Value* multipart = nullptr;
  // Finds the logged /v1/dictate request. Only that entry is expected to carry a multipart
  // summary.
  for (const json::Value& r : parsed->children()) {
    if (r.find("target")->text() == "/v1/dictate") multipart = r.find("multipart");
  }
  ASSERT_NE(multipart, nullptr);
  // An empty error string means the upload parsed. Part 1 is the language field, and the sha256 is
  // a 64-character hex digest.
  EXPECT_EQ(multipart->find("error")->text(), "");
  EXPECT_EQ(multipart->find("parts")->children().at(1).find("content")->text(), "es");
  EXPECT_EQ(multipart->find("wav")->find("duration_ms")->magnitude(), 500U);
  EXPECT_EQ(multipart->find("wav")->find("sha256")->text().size(), 64U);
}

// Checks that injections match whole words without regard to case and that disabled injections are
// skipped.
TEST_F(FakeServiceTest, InjectionsReplaceWholeWordsOnly) {
  service_->add_account({"ana@example.es", "pw", true, false, true, ""});
  ApiClient c = client();
  auto tokens = api::login(c, ana());
  ASSERT_TRUE(tokens);
  // Trigger "FIRMA" is uppercase yet matches "firma" and "Firma" below, which shows the match
  // ignores case.
  ASSERT_TRUE(api::create_injection(c, tokens->access_token, {"FIRMA", "Ana"}));
  // The second injection is created and then disabled, so "hola" must stay untouched apart from
  // capitalization.
  auto off = api::create_injection(c, tokens->access_token, {"hola", "adiós"});
  ASSERT_TRUE(off);
  api::InjectionPatch disable;
  disable.enabled = false;
  ASSERT_TRUE(api::update_injection(c, tokens->access_token, *off, disable));
  // From "hola firma, firmas y Firma", both standalone forms of firma become Ana, "firmas" stays
  // because it is a longer word, and the result is capitalized with a final period.
  service_->queue_transcript({"hola firma, firmas y Firma"});
  const std::vector<float> samples(3200, 0.0F);
  auto dictated =
      api::upload_for_transcription(c, tokens->access_token, audio::encode_wav_16k_mono(samples).value(), "es", "k");
  ASSERT_TRUE(dictated) << fmt_app_error(dictated.error());
  EXPECT_EQ(dictated->final_text, "Hola Ana, firmas y Ana.");
}

// Table-driven check of parse_dictate_upload. Each row gives a content type and body, plus the
// exact error string or empty for acceptance.
TEST(FakeServiceUpload, MultipartIsParsedStrictly) {
  const std::vector<std::uint8_t> wav = audio::encode_wav_16k_mono(std::vector<float>(1600, 0.0F)).value();
  const std::string good = api::DictateBody("b0", wav, "es").joined();
  // The WAV bytes as text, used to hand-build bodies and to compare with the parsed file part.
  const std::string wav_text(wav.begin(), wav.end());
  const std::string file_head =
      "--b0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\nContent-Type: "
      "audio/wav\r\n\r\n";
  // The language part with the CRLF that ends the preceding file content, so a row can follow the
  // file bytes with it directly.
  const std::string language = "\r\n--b0\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nes\r\n";
  auto stereo = wav;
  // Standard RIFF header offsets set 2 channels, block align 2×2 = 4 and byte rate 16000×4 = 64000
  // (bytes 0x00, 0xFA little-endian). The header stays self-consistent, and the row fails only on
  // the mono requirement.
  stereo[22] = 2;
  stereo[32] = 4;     // block align
  stereo[28] = 0x00;  // byte rate 64000
  stereo[29] = 0xFA;
  struct Row {
    const char* name;
    std::string content_type;
    std::string body;
    std::string error;  // empty: accepted
  };
  // The first two rows show a quoted boundary and a missing final CRLF are both accepted. The
  // later rows each break one rule: part order, count, headers, delimiters, line endings or the
  // WAV format.
  const Row rows[] = {
      {"the client's body", "multipart/form-data; boundary=b0", good, ""},
      {"quoted boundary, no final line break", "multipart/form-data; boundary=\"b0\"", good.substr(0, good.size() - 2),
       ""},
      {"not multipart", "application/octet-stream", good, "content type is not multipart/form-data"},
      {"no boundary", "multipart/form-data", good, "content type must carry exactly one boundary parameter"},
      {"another boundary", "multipart/form-data; boundary=b1", good, "body does not begin with the boundary line"},
      {"parts swapped", "multipart/form-data; boundary=b0",
       "--b0\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nes\r\n" + file_head + wav_text +
           "\r\n--b0--\r\n",
       "first part must be \"file\" with filename audio.wav and type audio/wav"},
      {"a third part", "multipart/form-data; boundary=b0",
       file_head + wav_text + language + "--b0\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--b0--\r\n",
       "expected 2 parts, got 3"},
      {"file part without filename", "multipart/form-data; boundary=b0",
       "--b0\r\nContent-Disposition: form-data; name=\"file\"\r\nContent-Type: audio/wav\r\n\r\n" + wav_text +
           language + "--b0--\r\n",
       "first part must be \"file\" with filename audio.wav and type audio/wav"},
      {"another file type", "multipart/form-data; boundary=b0",
       "--b0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\nContent-Type: "
       "audio/x-wav\r\n\r\n" +
           wav_text + language + "--b0--\r\n",
       "first part must be \"file\" with filename audio.wav and type audio/wav"},
      {"language with a type", "multipart/form-data; boundary=b0",
       file_head + wav_text +
           "\r\n--b0\r\nContent-Disposition: form-data; name=\"language\"\r\nContent-Type: "
           "text/plain\r\n\r\nes\r\n--b0--\r\n",
       "second part must be \"language\" without filename or type"},
      {"an extra part header", "multipart/form-data; boundary=b0",
       "--b0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\nContent-Type: audio/wav\r\n"
       "X-Extra: 1\r\n\r\n" +
           wav_text + language + "--b0--\r\n",
       "unexpected or repeated part header x-extra"},
      {"no closing delimiter", "multipart/form-data; boundary=b0", file_head + wav_text + language,
       "part without a closing delimiter"},
      {"bytes after the end", "multipart/form-data; boundary=b0", good + "x", "bytes after the closing delimiter"},
      {"bare line feeds", "multipart/form-data; boundary=b0", "--b0\nContent-Disposition: form-data; name=\"file\"\n\n",
       "body does not begin with the boundary line"},
      {"not a WAV", "multipart/form-data; boundary=b0", api::DictateBody("b0", {'a', 'b', 'c'}, "es").joined(),
       "file: not a RIFF/WAVE file"},
      {"stereo", "multipart/form-data; boundary=b0", api::DictateBody("b0", stereo, "es").joined(),
       "file: not 16 kHz mono 16-bit PCM"},
  };
  // SCOPED_TRACE names the failing row, since every row runs in this one loop.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MultipartSummary summary = parse_dictate_upload(row.content_type, row.body);
    EXPECT_EQ(summary.error, row.error);
    // Accepted rows must yield exactly the file and language parts. 1600 samples at 16 kHz give
    // duration_ms 100.
    if (row.error.empty()) {
      ASSERT_EQ(summary.parts.size(), 2U);
      EXPECT_EQ(summary.parts[0].content, wav_text);
      EXPECT_EQ(summary.parts[1].content, "es");
      EXPECT_EQ(summary.wav->duration_ms, 100U);
    }
  }
}

// Refusals split by cause: an unknown script action or unparsable JSON gives 400, and an unknown
// control path gives 404.
TEST_F(FakeServiceTest, UnknownControlCallsAreRefused) {
  EXPECT_EQ(control(Method::post, "/__fake/script", R"({"method":"GET","path":"/v1/me","action":"explode"})"), 400);
  EXPECT_EQ(control(Method::post, "/__fake/nothing"), 404);
  EXPECT_EQ(control(Method::post, "/__fake/accounts", "not json"), 400);
}

// A service from the shared helper answers 404 on a control path. The request still completes, so
// the status is checked rather than a transport error.
TEST(FakeServiceControl, OffUnlessAsked) {
  auto service = testing::start_fake_service(testing::trusted_certificates());
  api::ClientConfig config;
  config.base_url = service->base_url();
  config.root_pem = testing::test_roots();
  ApiClient c{config};
  auto sent = c.send(Method::post, "/__fake/reset", nullptr);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 404);
}

// The client is expected to send version 0.0.2. Rows show the comparison is numeric per component
// (0.0.10 is above 0.0.2), that "1" is above 0.0.2, and that an empty minimum lets every client
// through.
TEST_F(FakeServiceTest, VersionGate) {
  service_->add_account({"ana@example.es", "pw", true, false, true, ""});
  struct Row {
    const char* minimum;
    bool passes;  // the client sends 0.0.2
  };
  const Row rows[] = {{"0.0.3", false}, {"0.0.2", true}, {"0.0.1", true}, {"0.0.10", false}, {"1", false}, {"", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.minimum);
    // The minimum changes on the running service, and each row logs in again with a fresh client
    // to hit the gate.
    service_->set_min_client_version(row.minimum);
    ApiClient c = client();
    auto tokens = api::login(c, ana());
    if (row.passes) {
      EXPECT_TRUE(tokens);
    } else {
      ASSERT_FALSE(tokens);
      EXPECT_EQ(tokens.error().kind(), ErrorKind::upgrade_required);
    }
  }
}

// The development run's stand-in (a state file): what a client stored outlives a restart.
class FakeServiceStateFile : public ::testing::Test {
 protected:
  // Every call gives the same state_file path inside this fixture's temp folder, so a restarted
  // service reads what the previous one wrote.
  Options options() const {
    Options o;
    o.cert_file = testing::trusted_certificates().cert;
    o.key_file = testing::trusted_certificates().key;
    o.control_surface = true;
    o.state_file = temp_.path() / "state.json";
    return o;
  }
  static ApiClient client_of(const FakeService& service) {
    api::ClientConfig config;
    config.base_url = service.base_url();
    config.root_pem = testing::test_roots();
    return ApiClient{config};
  }
  // Always sends a JSON body, even "{}", unlike the other fixture's helper, which drops empty
  // bodies.
  static long control(const FakeService& service, std::string_view path, std::string body) {
    ApiClient c = client_of(service);
    auto sent = c.send(Method::post, path, nullptr, HttpBody{"application/json", Secret{body}});
    return sent ? sent->status : -1;
  }
  testing::TempFolder temp_;
};

// The first block fills a service through signup, control calls and the client API and records
// what it returned. The service is destroyed at the block's end, so the second start has only the
// state file to go on.
TEST_F(FakeServiceStateFile, AccountsTokensAndDataOutliveARestart) {
  const std::vector<float> half_second(8000, 0.0F);
  const auto wav = audio::encode_wav_16k_mono(half_second).value();
  api::TokenResponse tokens;
  api::DictateResponse dictated;
  api::HistoryPage history;
  std::vector<api::Injection> injections;
  {
    auto service = FakeService::start(options()).value();
    ApiClient c = client_of(*service);
    ASSERT_TRUE(api::signup(c, ana()));
    // Confirms the new signup over the control surface so the login below succeeds.
    ASSERT_EQ(control(*service, "/__fake/confirm", R"({"email":"ana@example.es"})"), 200);
    ASSERT_EQ(control(*service, "/__fake/history",
                      R"({"email":"ana@example.es","items":[{"text":"antiguo","created_at":"2024-05-01T08:00:00.5Z",)"
                      R"("duration_ms":1000}]})"),
              200);
    ASSERT_EQ(control(*service, "/__fake/traits", R"({"email":"ana@example.es","traits":[{"observacion":"breve"}]})"),
              200);
    tokens = std::move(api::login(c, ana()).value());
    const Secret& token = tokens.access_token;
    ASSERT_TRUE(api::post_onboarding_complete(c, token));
    ASSERT_TRUE(api::put_profile(c, token, api::Profile{"Abogada en Sevilla."}));
    ASSERT_TRUE(api::create_preference(c, token, {"Sin emojis"}));
    ASSERT_TRUE(api::create_dictionary_entry(c, token, {"Nuñez", "apellido"}));
    ASSERT_TRUE(api::create_injection(c, token, {"firma", "Un saludo"}));
    // Idempotency key k-1 is reused after the restart to check that the same upload gets the same
    // answer.
    dictated = api::upload_for_transcription(c, token, wav, "es", "k-1").value();
    history = api::fetch_history_page(c, token, 10, std::nullopt, std::nullopt).value();
    injections = api::list_injections(c, token).value();
    ASSERT_EQ(history.items.size(), 2U);
  }

  auto service = FakeService::start(options()).value();
  {
    ApiClient c = client_of(*service);
    // An access token issued before the restart still authenticates, and the onboarding completed
    // then is still recorded.
    EXPECT_FALSE(api::fetch_me(c, tokens.access_token).value().needs_onboarding) << "the access token still works";
    auto refreshed = api::refresh_tokens(c, {tokens.refresh_token});
    ASSERT_TRUE(refreshed) << "the refresh token issued before the restart: " << fmt_app_error(refreshed.error());
    // The kept refresh token was spent by the refresh just above. A second use fails as
    // session_expired, which shows single use survives the restart.
    EXPECT_EQ(api::refresh_tokens(c, {tokens.refresh_token}).error().kind(), ErrorKind::session_expired)
        << "still single use";
    const Secret& token = refreshed->access_token;
    EXPECT_EQ(api::fetch_history_page(c, token, 10, std::nullopt, std::nullopt).value(), history);
    EXPECT_EQ(api::fetch_profile(c, token).value().body, "Abogada en Sevilla.");
    EXPECT_EQ(api::list_preferences(c, token).value().at(0).texto, "Sin emojis");
    EXPECT_EQ(api::list_dictionary_entries(c, token).value().at(0).nota, "apellido");
    EXPECT_EQ(api::list_profile_traits(c, token).value().at(0).observacion, "breve");
    EXPECT_EQ(api::list_injections(c, token).value(), injections);
    // The repeated upload with key k-1 returns the stored response, and history still has 2 items,
    // so no new entry was added.
    EXPECT_EQ(api::upload_for_transcription(c, token, wav, "es", "k-1").value(), dictated)
        << "an upload repeated after the restart is answered as before";
    EXPECT_EQ(api::fetch_history_page(c, token, 10, std::nullopt, std::nullopt).value().items.size(), 2U);
    auto id = api::create_injection(c, token, {"adios", "Hasta pronto"});
    ASSERT_TRUE(id);
    // Ids restored from the file are not reused for new records.
    EXPECT_NE(*id, injections.at(0).id) << "new ids go on from the kept ones";
    ASSERT_TRUE(api::login(c, ana()));
  }  // the client's kept connection closes here: a stand-in stopping with it open waits 5 s for it

  // The reset must reach the state file. The service is then stopped and started again, and login
  // fails because the account is gone.
  ASSERT_EQ(control(*service, "/__fake/reset", "{}"), 200);
  service.reset();
  service = FakeService::start(options()).value();
  ApiClient after_reset = client_of(*service);
  EXPECT_EQ(api::login(after_reset, ana()).error().kind(), ErrorKind::auth_failed) << "a reset is kept too";
}

// For each bad file, start must fail with an error naming the file or the JSON path of the fault,
// and the file's bytes must be left exactly as written.
TEST_F(FakeServiceStateFile, AnUnreadableFileStopsTheStartAndStaysAsItWas) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // A valid prefix of top-level fields, so each later case fails only on the member it breaks.
  const std::string head = R"({"version":1,"next_user":2,"next_id":5,"last_created":"2024-05-01T08:00:00.000Z",)";
  const Case cases[] = {
      {"not JSON", "{", "state file " + options().state_file.string() + ": "},
      {"another version", R"({"version":2})", "state.version: expected 1"},
      {"a wrong member", head + R"("accounts":[{"email":5}],"access_tokens":[],"refresh_tokens":[]})",
       "state.accounts[0].email: expected a string"},
      {"a wrong instant",
       head + R"("accounts":[{"email":"a","password":"p","confirmed":true,"onboarded":true,"with_user":true,)"
              R"("user_id":"u","data":{"history":[{"id":"h_1","created_at":"ayer","text":"t","status":"done",)"
              R"("provider":null,"model":null,"latency_ms":null,"duration_ms":1}]}}],)"
              R"("access_tokens":[],"refresh_tokens":[]})",
       "state.accounts[0].data.history[0].created_at: expected an RFC 3339 instant in UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(options().state_file, c.text);
    auto started = FakeService::start(options());
    ASSERT_FALSE(started);
    EXPECT_THAT(fmt_app_error(started.error()), ::testing::HasSubstr(c.error));
    // Reading the file back shows a failed start neither rewrote nor truncated it.
    EXPECT_EQ(testing::read_file(options().state_file), c.text);
  }
}

// Runs the real executable as a child process, waits for it to report its port, signs up and logs
// in, and then expects a clean exit on SIGTERM.
TEST(FakeServiceExecutable, ServesUntilTerminated) {
  const std::filesystem::path dir = testing::trusted_certificates().cert.parent_path();
  // The port file name includes this process's pid, so separate test processes sharing the
  // certificate folder use different files.
  const std::string port_file = (dir / ("port-" + std::to_string(::getpid()))).string();
  std::vector<std::string> args{VELNO_FAKE_SERVICE_EXE,
                                "--cert",
                                testing::trusted_certificates().cert.string(),
                                "--key",
                                testing::trusted_certificates().key.string(),
                                "--port-file",
                                port_file,
                                "--confirm-signups"};
  std::vector<char*> argv;
  // argv borrows the buffers of args, which must outlive the posix_spawn call. The nullptr ends
  // the array as exec expects.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);

  std::string port;
  // Polls up to 250 times at 20 ms, about 5 s. Opening a missing or still-empty file leaves port
  // empty, so the loop retries.
  for (int i = 0; i < 250 && port.empty(); ++i) {  // at most 5 s
    std::ifstream{port_file} >> port;
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  EXPECT_FALSE(port.empty()) << "no port file";
  if (!port.empty()) {
    api::ClientConfig config;
    config.base_url = "https://127.0.0.1:" + port;
    config.root_pem = testing::test_roots();
    ApiClient c{config};
    EXPECT_TRUE(api::signup(c, ana()));
    EXPECT_TRUE(api::login(c, ana())) << "--confirm-signups lets a new account sign in";
  }

  ::kill(pid, SIGTERM);
  // Polls waitpid with WNOHANG for about 5 s. A return of 0 means the child is still running.
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 250 && done == 0; ++i) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  // If SIGTERM did not stop the child, it is killed and reaped so no process is left behind before
  // the test fails.
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the service did not stop on SIGTERM";
  }
  // Passes only for a normal exit with status 0, so death by a signal also fails.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove(port_file);
}

}  // namespace
}  // namespace velno::fake_service
