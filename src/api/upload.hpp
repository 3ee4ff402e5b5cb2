// The transcription upload: the multipart body of a recording's WAV and its language, the one
// POST to "/v1/dictate" and its own status table. Refreshing and retrying belong to the
// caller (the authorised-call rule); this makes exactly one request and blocks until its
// answer has arrived, so run it off the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "common/regular_file.hpp"
#include "error.hpp"

namespace velno::api {

struct DictateResponse {
  std::string raw_transcript;
  std::string corrected_transcript;
  std::string final_text;  // the corrected text with the account's injections applied
  std::string provider;
  std::string model;
  std::uint64_t latency_ms = 0;
  friend bool operator==(const DictateResponse&, const DictateResponse&) = default;
};

/// Every member required; `Serialization` with the reader's text otherwise.
Result<DictateResponse> decode_dictate_response(std::string_view body);

/// A fresh boundary: four random 64-bit numbers as 16 lower-case hex digits each, joined by "-".
std::string new_boundary();

/// The WAV of an upload: bytes in memory, or a recording's file itself, open, read as it is
/// sent (`file_size` bytes from its start, the size when it was opened). Shared by the retry.
struct UploadWav {
  std::vector<std::uint8_t> bytes;  // when `file` is null
  std::shared_ptr<const UniqueFd> file;
  std::uint64_t file_size = 0;
};

/// The multipart/form-data body (RFC 7578): the part "file" ("audio.wav", "audio/wav") with
/// the WAV bytes, then the part "language". The WAV is kept, not copied; pieces() reads the
/// body in order straight from it (memory or file).
class DictateBody {
 public:
  DictateBody(std::string boundary, std::vector<std::uint8_t> wav, std::string_view language);
  /// A body on a WAV that others share (the retry's).
  static std::shared_ptr<const DictateBody> on(std::string boundary, std::shared_ptr<const UploadWav> wav,
                                               std::string_view language);

  const std::string& boundary() const { return boundary_; }
  /// "multipart/form-data; boundary=<boundary>"
  std::string content_type() const;
  /// The whole body as pieces that share ownership of this body.
  static BodyPieces pieces(std::shared_ptr<const DictateBody> body);
  /// The whole body in one text (tests); a file is read for it.
  std::string joined() const;

 private:
  std::string boundary_;
  std::string head_;  // up to and including the blank line before the WAV bytes
  std::shared_ptr<const UploadWav> wav_;
  std::string tail_;  // from the CRLF after the WAV bytes to the closing delimiter

  struct Shared {};
  DictateBody(Shared, std::string boundary, std::shared_ptr<const UploadWav> wav, std::string_view language);
};

/// POST "/v1/dictate" with the bearer token, "Idempotency-Key" and the multipart body built
/// from `wav` (taken over) and `language`. A key that is no valid header value is refused as
/// an unbuildable request (`Unexpected` "http: ..."), before anything is sent. Logs nothing
/// on success; an unexpected status logs DEBUG "dictate failed" with at most 200 characters
/// of the answer's body.
Result<DictateResponse> upload_for_transcription(ApiClient& client, const Secret& access_token,
                                                 std::vector<std::uint8_t> wav, std::string_view language,
                                                 std::string_view idempotency_key);
/// The same with a WAV that the caller keeps for a retry (a file is read again from its start).
Result<DictateResponse> upload_for_transcription(ApiClient& client, const Secret& access_token,
                                                 std::shared_ptr<const UploadWav> wav, std::string_view language,
                                                 std::string_view idempotency_key);

}  // namespace velno::api
