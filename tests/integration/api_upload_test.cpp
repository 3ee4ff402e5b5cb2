// The transcription upload against the local stand-in: the multipart bytes as the service
// received them, idempotency, the status table and the DEBUG line of a failed dictation.
#include "api/upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "api/history.hpp"
#include "audio/transform.hpp"
#include "common/utf8.hpp"
#include "integration/service_support.hpp"

namespace velno::api {
namespace {

using fake_service::ScriptedAnswer;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr const char* kKey = "0b8f0e6e-0000-4000-8000-00000000000a";

// `ms` of a 440 Hz tone as an upload WAV (16 kHz mono 16-bit).
std::vector<std::uint8_t> tone_wav(int ms) {
  std::vector<float> samples(static_cast<std::size_t>(ms) * 16);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.25F * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
  }
  return audio::encode_wav_16k_mono(samples).value();
}

class UploadTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    service_->add_account({"ana@example.es", "pw", true, true, true, "u_ana"});
    ApiClient c{config()};
    auto tokens = login(c, Credentials{"ana@example.es", Secret{std::string_view{"pw"}}});
    ASSERT_TRUE(tokens) << fmt_app_error(tokens.error());
    token_ = tokens->access_token;
    service_->clear_requests();
  }
  Result<DictateResponse> upload(std::vector<std::uint8_t> wav, std::string_view language = "es",
                                 std::string_view key = kKey) {
    ApiClient c{config()};
    return upload_for_transcription(c, token_, std::move(wav), language, key);
  }
  void script(int status, std::string body, std::string content_type = "application/json") {
    ScriptedAnswer answer;
    answer.method = "POST";
    answer.path = "/v1/dictate";
    answer.status = status;
    answer.body = std::move(body);
    answer.content_type = std::move(content_type);
    service_->script(answer);
  }
  Secret token_;
};

TEST_F(UploadTest, MultipartBytesAsReceived) {
  const std::vector<std::uint8_t> wav = tone_wav(500);
  auto answer = upload(wav);
  ASSERT_TRUE(answer) << fmt_app_error(answer.error());
  EXPECT_EQ(*answer, (DictateResponse{"hola mundo esto es una prueba", "Hola mundo esto es una prueba.",
                                      "Hola mundo esto es una prueba.", "groq", "fake-model", answer->latency_ms}));

  const auto requests = requests_to("/v1/dictate");
  ASSERT_EQ(requests.size(), 1U);
  const auto& r = requests[0];
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string{token_.view()});
  EXPECT_EQ(r.header("Idempotency-Key"), kKey);
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("X-Velnora-Client"), "0.0.2");
  EXPECT_EQ(r.header("Transfer-Encoding"), std::nullopt) << "sent with its length, not in chunks";
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  const std::string content_type = r.header("Content-Type").value_or("");
  EXPECT_THAT(content_type,
              MatchesRegex("multipart/form-data; boundary=[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}"));

  ASSERT_TRUE(r.multipart);
  const auto& m = *r.multipart;
  EXPECT_EQ(m.error, "");
  EXPECT_EQ("multipart/form-data; boundary=" + m.boundary, content_type);
  ASSERT_EQ(m.parts.size(), 2U);
  EXPECT_EQ(m.parts[0].name, "file");
  EXPECT_EQ(m.parts[0].filename, "audio.wav");
  EXPECT_EQ(m.parts[0].content_type, "audio/wav");
  EXPECT_EQ(m.parts[0].content, std::string(wav.begin(), wav.end()));
  EXPECT_EQ(m.parts[1].name, "language");
  EXPECT_EQ(m.parts[1].filename, std::nullopt);
  EXPECT_EQ(m.parts[1].content_type, std::nullopt);
  EXPECT_EQ(m.parts[1].content, "es");
  ASSERT_TRUE(m.wav);
  EXPECT_EQ(m.wav->format_tag, 1);
  EXPECT_EQ(m.wav->channels, 1);
  EXPECT_EQ(m.wav->sample_rate, 16000U);
  EXPECT_EQ(m.wav->bits_per_sample, 16);
  EXPECT_EQ(m.wav->header_bytes, 44U);
  EXPECT_EQ(m.wav->data_bytes, 16000U);
  EXPECT_EQ(m.wav->duration_ms, 500U);
  // Byte for byte the body the client builds.
  EXPECT_EQ(r.body, DictateBody(m.boundary, wav, "es").joined());
}

TEST_F(UploadTest, TheSameRecordingKeepsItsKeyAndGetsANewBoundary) {
  service_->queue_transcript({"uno"});
  service_->queue_transcript({"dos"});
  auto first = upload(tone_wav(300));
  auto again = upload(tone_wav(300));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->raw_transcript, "uno");
  EXPECT_EQ(*again, *first) << "the service answers a repeated key as before";

  const auto requests = requests_to("/v1/dictate");
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].header("Idempotency-Key"), requests[1].header("Idempotency-Key"));
  ASSERT_TRUE(requests[0].multipart && requests[1].multipart);
  EXPECT_NE(requests[0].multipart->boundary, requests[1].multipart->boundary);

  ApiClient c{config()};
  auto page = fetch_history_page(c, token_, 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->items.size(), 1U) << "one dictation for one key";
}

TEST_F(UploadTest, AnEmptyLanguageIsSentEmpty) {
  ASSERT_TRUE(upload(tone_wav(200), ""));
  const auto requests = requests_to("/v1/dictate");
  ASSERT_EQ(requests.size(), 1U);
  ASSERT_TRUE(requests[0].multipart);
  EXPECT_EQ(requests[0].multipart->error, "");
  EXPECT_EQ(requests[0].multipart->parts.at(1).content, "");
}

// A capture's WAV is sent from its open file: the body is byte for byte the one built from
// the bytes that reading the file whole gives, for a first attempt and for its retry.
TEST_F(UploadTest, AFileIsSentAsTheBodyItsBytesMake) {
  const std::filesystem::path path =
      testing::trusted_certificates().cert.parent_path() / ("upload-" + std::to_string(::getpid()) + ".wav");
  {
    const std::vector<std::uint8_t> wav = tone_wav(700);
    std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(wav.data()),
                                                static_cast<std::streamsize>(wav.size()));
  }
  auto whole = audio::prepare_upload_wav(path);
  ASSERT_TRUE(whole);
  auto opened = audio::open_upload_wav(path);
  ASSERT_TRUE(opened) << fmt_app_error(opened.error());
  ASSERT_NE(opened->file, nullptr) << "an upload-format file is not read ahead";
  EXPECT_TRUE(opened->bytes.empty());
  EXPECT_EQ(opened->file_size, whole->size());
  auto wav = std::make_shared<const UploadWav>(UploadWav{{}, opened->file, opened->file_size});
  for (int attempt = 0; attempt < 2; ++attempt) {
    ApiClient c{config()};
    ASSERT_TRUE(upload_for_transcription(c, token_, wav, "es", kKey));
  }
  const auto requests = requests_to("/v1/dictate");
  ASSERT_EQ(requests.size(), 2U);
  for (const auto& r : requests) {
    ASSERT_TRUE(r.multipart);
    EXPECT_EQ(r.multipart->error, "");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.body, DictateBody(r.multipart->boundary, *whole, "es").joined());
  }
  std::filesystem::remove(path);
}

TEST_F(UploadTest, AFileThatShrinksAfterItWasOpenedFailsTheUpload) {
  const std::filesystem::path path =
      testing::trusted_certificates().cert.parent_path() / ("shrunk-" + std::to_string(::getpid()) + ".wav");
  const std::vector<std::uint8_t> bytes = tone_wav(700);
  std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  auto opened = audio::open_upload_wav(path);
  ASSERT_TRUE(opened && opened->file);
  std::filesystem::resize_file(path, 1000);
  ApiClient c{config()};
  auto answer = upload_for_transcription(
      c, token_, std::make_shared<const UploadWav>(UploadWav{{}, opened->file, opened->file_size}), "es", kKey);
  ASSERT_FALSE(answer);
  EXPECT_THAT(fmt_app_error(answer.error()), StartsWith("unexpected: http: "));
  for (const auto& r : requests_to("/v1/dictate")) EXPECT_NE(r.status, 200) << "a short body is never accepted";
  std::filesystem::remove(path);
}

TEST_F(UploadTest, AKeyThatIsNoHeaderValueIsNeverSent) {
  auto answer = upload(tone_wav(200), "es", "abc\r\nX-Other: 1");
  ASSERT_FALSE(answer);
  EXPECT_EQ(fmt_app_error(answer.error()), "unexpected: http: invalid header value");
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(UploadTest, StatusTable) {
  constexpr const char* kGood =
      R"({"raw_transcript":"a","corrected_transcript":"A.","final_text":"A!","provider":"openai","model":"m","latency_ms":7})";
  struct Row {
    const char* name;
    int status;
    std::string body;
    std::string message;  // "ok" for a success; a prefix for decoding failures
    bool logged;          // DEBUG "dictate failed"
    Refusal refusal = Refusal::none;
  };
  const Row rows[] = {
      {"200", 200, kGood, "ok", false},
      {"201, array form", 201, R"(["a","A.","A!","openai","m",7])", "ok", false},
      {"2xx without model", 200,
       R"({"raw_transcript":"a","corrected_transcript":"A.","final_text":"A!","provider":"openai","latency_ms":7})",
       "unexpected: http: ", false},
      {"2xx negative latency", 200, R"(["a","A.","A!","openai","m",-7])", "unexpected: http: ", false},
      {"2xx fractional latency", 200, R"(["a","A.","A!","openai","m",7.5])", "unexpected: http: ", false},
      {"2xx empty body", 204, "", "unexpected: http: ", false},
      {"401", 401, R"({"detail":"no"})", "unauthorized: token inválido o caducado", false},
      {"426", 426, R"({"detail":"viejo"})", "client too old: upgrade required", false},
      {"429", 429, R"({"detail":"calma"})", "provider unavailable: demasiadas peticiones, inténtalo en un momento",
       false, Refusal::rate_limited},
      {"400", 400, R"({"detail":"audio roto"})",
       "provider unavailable: el servidor no pudo procesar el dictado (HTTP 400)", true},
      {"400, too short in the service's words", 400, R"({"detail":"El audio es demasiado corto"})",
       "provider unavailable: el audio es demasiado corto (HTTP 400)", true, Refusal::audio_too_short},
      {"400, too short in English", 400, "audio too short",
       "provider unavailable: el audio es demasiado corto (HTTP 400)", true, Refusal::audio_too_short},
      {"422, too long in words", 422, R"({"detail":"Audio too long: 15 minutes at most"})",
       "provider unavailable: el audio es demasiado largo (HTTP 422)", true, Refusal::audio_too_long},
      {"413", 413, "demasiado grande", "provider unavailable: el audio es demasiado largo (HTTP 413)", true,
       Refusal::audio_too_long},
      {"402", 402, "{}", "provider unavailable: has agotado tu cuota de dictado (HTTP 402)", true,
       Refusal::quota_exceeded},
      {"403, quota in words", 403, R"({"detail":"Cuota mensual agotada"})",
       "provider unavailable: has agotado tu cuota de dictado (HTTP 403)", true, Refusal::quota_exceeded},
      {"400, rate limit in words", 400, "Rate limit exceeded",
       "provider unavailable: demasiadas peticiones, inténtalo en un momento", true, Refusal::rate_limited},
      {"500 naming a reason is still the service's failure", 500, R"({"detail":"El audio es demasiado corto"})",
       "provider unavailable: el servidor no pudo procesar el dictado (HTTP 500)", true},
      {"500", 500, "", "provider unavailable: el servidor no pudo procesar el dictado (HTTP 500)", true},
      {"403", 403, "{}", "provider unavailable: el servidor no pudo procesar el dictado (HTTP 403)", true},
      {"304", 304, "", "provider unavailable: el servidor no pudo procesar el dictado (HTTP 304)", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    log_.clear();
    script(row.status, row.body);
    auto answer = upload(tone_wav(200));
    if (row.message == "ok") {
      ASSERT_TRUE(answer) << fmt_app_error(answer.error());
      EXPECT_EQ(*answer, (DictateResponse{"a", "A.", "A!", "openai", "m", 7}));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_THAT(fmt_app_error(answer.error()), StartsWith(row.message));
      if (row.message.back() != ' ') {
        EXPECT_EQ(fmt_app_error(answer.error()), row.message);
      }
      EXPECT_EQ(answer.error().refusal(), row.refusal);
    }
    const std::string line = "DEBUG velno_lib::api::client: dictate failed status=" + std::to_string(row.status) +
                             " body=" + utf8::debug_quoted(row.body);
    EXPECT_EQ(log_.contains(line), row.logged) << ::testing::PrintToString(log_.lines());
    if (!row.logged) {
      EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
    }
  }
}

TEST_F(UploadTest, TheLoggedBodyIsCutAt200Characters) {
  std::string body;
  for (int i = 0; i < 300; ++i) body += i % 2 == 0 ? "ñ" : "€";  // 2- and 3-byte letters
  std::string first_200;
  for (int i = 0; i < 200; ++i) first_200 += i % 2 == 0 ? "ñ" : "€";
  script(500, body, "text/plain");
  ASSERT_FALSE(upload(tone_wav(200)));
  EXPECT_TRUE(log_.contains("DEBUG velno_lib::api::client: dictate failed status=500 body=\"" + first_200 + "\""))
      << ::testing::PrintToString(log_.lines());

  log_.clear();
  script(502,
         "a\xFF"
         "b",
         "text/plain");
  ASSERT_FALSE(upload(tone_wav(200)));
  EXPECT_TRUE(
      log_.contains("DEBUG velno_lib::api::client: dictate failed status=502 body=\"a\xEF\xBF\xBD"
                    "b\""))
      << "invalid UTF-8 becomes the replacement character";
}

TEST_F(UploadTest, TheServiceRefusesWhatIsNoDictationWav) {
  // 8 kHz audio, and a WAV too short to transcribe: the service's 400s, the second one naming a
  // reason the person can act on.
  auto eight_khz = tone_wav(500);
  eight_khz[24] = 0x40;  // sample rate 8000
  eight_khz[25] = 0x1F;
  eight_khz[28] = 0x80;  // byte rate 16000
  eight_khz[29] = 0x3E;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> wav;
    std::string message;
    Refusal refusal;
  };
  const Case cases[] = {
      {"8 kHz", eight_khz, "provider unavailable: el servidor no pudo procesar el dictado (HTTP 400)", Refusal::none},
      {"50 ms", tone_wav(50), "provider unavailable: el audio es demasiado corto (HTTP 400)", Refusal::audio_too_short},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = upload(c.wav);
    ASSERT_FALSE(answer);
    EXPECT_EQ(fmt_app_error(answer.error()), c.message);
    EXPECT_EQ(answer.error().refusal(), c.refusal);
  }
  const auto requests = requests_to("/v1/dictate");
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].multipart->error, "file: not 16 kHz mono 16-bit PCM");
  EXPECT_EQ(requests[0].multipart->wav->sample_rate, 8000U);
  EXPECT_EQ(requests[1].multipart->error, "");
}

}  // namespace
}  // namespace velno::api
