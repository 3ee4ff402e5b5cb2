// The fake service's reading of a dictation upload: the multipart/form-data body, parsed
// strictly by RFC 7578 and held to the client's exact shape, and the WAV part's format.
#pragma once

#include <string_view>

#include "fake_service.hpp"

namespace velno::fake_service {

/// Parses the body of POST /v1/dictate given its "Content-Type" value. The summary keeps
/// whatever could be read; `error` names the first problem (empty: a valid upload of two
/// parts "file" (audio.wav, audio/wav, a 16 kHz mono 16-bit PCM WAV) and "language").
MultipartSummary parse_dictate_upload(std::string_view content_type, std::string_view body);

/// The format of a WAV file's bytes; `problem` is set when they are not a WAV at all.
std::optional<WavSummary> read_wav(std::string_view bytes, std::string& problem);

}  // namespace velno::fake_service
