#include "api/upload.hpp"

#include <array>
#include <initializer_list>
#include <random>

#include "api/record_io.hpp"
#include "common/file_ops.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"
#include "log.hpp"

namespace velno::api {

namespace {

constexpr std::string_view kTarget = "velno_lib::api::client";
constexpr std::size_t kLoggedBodyChars = 200;
constexpr std::string_view kTooManyRequests = "demasiadas peticiones, inténtalo en un momento";

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool mentions(std::string_view lower_text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (lower_text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The service gives its reason only in words (its `detail` text, in Spanish, or English from a
// proxy in front of it), so a refusal a person can act on is recognised by its status or its
// words. Only a 4xx is the person's to act on; a 5xx is the service's own failure.
Refusal refusal_of(long status, std::string_view body) {
  if (status < 400 || status > 499) return Refusal::none;
  std::string lower{body};
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (status == 402 || mentions(lower, {"quota", "cuota"})) return Refusal::quota_exceeded;
  if (mentions(lower, {"rate limit", "too many requests", "demasiadas peticiones"})) return Refusal::rate_limited;
  if (status == 413 || mentions(lower, {"too long", "too large", "demasiado largo", "demasiado grande"})) {
    return Refusal::audio_too_long;
  }
  if (mentions(lower, {"too short", "demasiado corto"})) return Refusal::audio_too_short;
  return Refusal::none;
}

std::string with_status(std::string_view what, long status) {
  std::string out{what};
  out.append(" (HTTP ").append(std::to_string(status)).append(")");
  return out;
}

AppError refused_dictation(long status, Refusal refusal) {
  switch (refusal) {
    case Refusal::audio_too_short:
      return AppError::provider_unavailable(with_status("el audio es demasiado corto", status), refusal);
    case Refusal::audio_too_long:
      return AppError::provider_unavailable(with_status("el audio es demasiado largo", status), refusal);
    case Refusal::rate_limited: return AppError::provider_unavailable(std::string{kTooManyRequests}, refusal);
    case Refusal::quota_exceeded:
      return AppError::provider_unavailable(with_status("has agotado tu cuota de dictado", status), refusal);
    case Refusal::none: break;
  }
  return AppError::provider_unavailable(with_status("el servidor no pudo procesar el dictado", status));
}

}  // namespace

Result<DictateResponse> decode_dictate_response(std::string_view body) {
  return detail::decode_body(body, [](const json::Value& value) -> Result<DictateResponse> {
    static constexpr std::array<std::string_view, 6> kFields{
        "raw_transcript", "corrected_transcript", "final_text", "provider", "model", "latency_ms"};
    auto record = json::Record::open(value, "struct DictateResponse", kFields, json::RecordForms::object_or_array);
    if (!record) return fail(record.error());
    DictateResponse out;
    return detail::Members{*record}
        .required(out.raw_transcript, 0, json::read_string)
        .required(out.corrected_transcript, 1, json::read_string)
        .required(out.final_text, 2, json::read_string)
        .required(out.provider, 3, json::read_string)
        .required(out.model, 4, json::read_string)
        .required(out.latency_ms, 5, json::read_u64)
        .finish(std::move(out));
  });
}

std::string new_boundary() {
  constexpr char kHex[] = "0123456789abcdef";
  std::random_device source;  // the kernel's random source
  std::string out;
  for (int n = 0; n < 4; ++n) {
    const std::uint64_t value = (std::uint64_t{source()} << 32) | std::uint64_t{source()};
    if (n > 0) out.push_back('-');
    for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0x0F]);
  }
  return out;
}

DictateBody::DictateBody(std::string boundary, std::vector<std::uint8_t> wav, std::string_view language)
    : DictateBody{Shared{}, std::move(boundary),
                  std::make_shared<const UploadWav>(UploadWav{std::move(wav), nullptr, 0}), language} {}

std::shared_ptr<const DictateBody> DictateBody::on(std::string boundary, std::shared_ptr<const UploadWav> wav,
                                                   std::string_view language) {
  return std::shared_ptr<const DictateBody>{new DictateBody{Shared{}, std::move(boundary), std::move(wav), language}};
}

DictateBody::DictateBody(Shared, std::string boundary, std::shared_ptr<const UploadWav> wav, std::string_view language)
    : boundary_{std::move(boundary)}, wav_{std::move(wav)} {
  head_ = "--" + boundary_ +
          "\r\n"
          "Content-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
          "Content-Type: audio/wav\r\n"
          "\r\n";
  tail_ = "\r\n--" + boundary_ +
          "\r\n"
          "Content-Disposition: form-data; name=\"language\"\r\n"
          "\r\n" +
          std::string{language} + "\r\n--" + boundary_ + "--\r\n";
}

std::string DictateBody::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

BodyPieces DictateBody::pieces(std::shared_ptr<const DictateBody> body) {
  BodyPieces out;
  const UploadWav& wav = *body->wav_;
  out.pieces = {BodyPiece{body->head_},
                wav.file != nullptr ? BodyPiece{wav.file->get(), wav.file_size} : BodyPiece{as_text(wav.bytes)},
                BodyPiece{body->tail_}};
  out.owner = std::move(body);
  return out;
}

std::string DictateBody::joined() const {
  std::string wav;
  if (wav_->file == nullptr) {
    wav = as_text(wav_->bytes);
  } else {
    wav.resize(static_cast<std::size_t>(wav_->file_size));
    std::size_t done = 0;
    while (done < wav.size()) {
      const long long got = file_ops::read_at(wav_->file->get(), wav.data() + done, wav.size() - done, done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    wav.resize(done);
  }
  return head_ + wav + tail_;
}

Result<DictateResponse> upload_for_transcription(ApiClient& client, const Secret& access_token,
                                                 std::vector<std::uint8_t> wav, std::string_view language,
                                                 std::string_view idempotency_key) {
  return upload_for_transcription(client, access_token,
                                  std::make_shared<const UploadWav>(UploadWav{std::move(wav), nullptr, 0}), language,
                                  idempotency_key);
}

Result<DictateResponse> upload_for_transcription(ApiClient& client, const Secret& access_token,
                                                 std::shared_ptr<const UploadWav> wav, std::string_view language,
                                                 std::string_view idempotency_key) {
  auto body = DictateBody::on(new_boundary(), std::move(wav), language);
  HttpBody http_body;
  http_body.content_type = body->content_type();
  http_body.pieces = DictateBody::pieces(std::move(body));
  auto sent = client.send(Method::post, "/v1/dictate", &access_token, std::move(http_body),
                          {{"Idempotency-Key", std::string{idempotency_key}}});
  if (!sent) return fail(map_transport_error(sent.error()));

  const long status = sent->status;
  if (status >= 200 && status <= 299) {
    auto decoded = decode_dictate_response(sent->body.view());
    if (!decoded) return fail(map_decode_error(decoded.error()));
    return decoded;
  }
  switch (status) {
    case 401: return fail(AppError::unauthorized("token inválido o caducado"));
    case 426: return fail(AppError::upgrade_required());
    case 429: return fail(AppError::provider_unavailable(std::string{kTooManyRequests}, Refusal::rate_limited));
    default: break;
  }
  // Only the log sees the service's words, cut by characters so no letter is split; the error
  // carries at most the reason they name, in our own words.
  const std::string text = utf8::lossy(sent->body.view());
  log::debug(
      kTarget, "dictate failed",
      {log::value("status", std::int64_t{status}), log::text("body", utf8::first_chars(text, kLoggedBodyChars))});
  return fail(refused_dictation(status, refusal_of(status, text)));
}

}  // namespace velno::api
