/*
 * Checks a dictation upload strictly and reports the first problem as text instead of failing.
 * parse_dictate_upload takes the boundary from the Content-Type (read_boundary), splits the body
 * on it (read_parts, which uses read_part_headers for each part), then requires exactly two parts,
 * "file" followed by "language", and reads the file part with read_wav. The checks run in that
 * order and stop at the first failure, which is stored in MultipartSummary::error. Whatever was
 * parsed before that failure stays in the summary, so tests can still inspect it.
 */
#include "multipart.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace velno::fake_service {

namespace {

// Lowers byte by byte through unsigned char, because a negative char passed to std::tolower is
// undefined; only ASCII letters change.
std::string lower(std::string_view text) {
  std::string out{text};
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips spaces and tabs only; CR and LF are left in place, since lines are already split on CRLF.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Little-endian read with no bounds check: the caller must make sure at + 4 <= size. For example,
// the bytes 10 00 00 00 give 16.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

std::uint16_t le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Writes two lower-case hex digits per digest byte, high nibble first, which gives 64 characters.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

// `name="value"` parameters after the first ";" of a header value. False on anything else.
bool read_parameters(std::string_view text, std::vector<std::pair<std::string, std::string>>& out) {
  // Each parameter must start with ';', so after a quoted value anything other than ';' or the end
  // fails on the next pass. Quoted values are taken up to the next quote with no escape handling.
  // Unquoted values run to the next ';'.
  while (!text.empty()) {
    if (text.front() != ';') return false;
    text = trim(text.substr(1));
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    std::string name = lower(trim(text.substr(0, eq)));
    text = trim(text.substr(eq + 1));
    std::string value;
    if (!text.empty() && text.front() == '"') {
      const std::size_t close = text.find('"', 1);
      if (close == std::string_view::npos) return false;
      value = std::string{text.substr(1, close - 1)};
      text = trim(text.substr(close + 1));
    } else {
      const std::size_t end = text.find(';');
      value = std::string{trim(text.substr(0, end))};
      // With no further ';' the text becomes empty and the loop ends.
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
    }
    if (name.empty()) return false;
    // Parameter names are compared after lower-casing, so a repeat such as "Name" after "name" is
    // rejected.
    for (const auto& [seen, ignored] : out) {
      if (seen == name) return false;
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

// The media type is compared case-insensitively. The boundary must be the only parameter and be 1
// to 70 characters long, which is the RFC 2046 limit.
bool read_boundary(std::string_view content_type, std::string& boundary, std::string& error) {
  const std::size_t semicolon = content_type.find(';');
  if (lower(trim(content_type.substr(0, semicolon))) != "multipart/form-data") {
    error = "content type is not multipart/form-data";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> params;
  if (semicolon == std::string_view::npos || !read_parameters(content_type.substr(semicolon), params) ||
      params.size() != 1 || params[0].first != "boundary") {
    error = "content type must carry exactly one boundary parameter";
    return false;
  }
  boundary = params[0].second;
  if (boundary.empty() || boundary.size() > 70) {
    error = "boundary must have 1 to 70 characters";
    return false;
  }
  return true;
}

// The block excludes the blank line, so its last header has no trailing CRLF and runs to the
// block's end. When start jumps past the size, the loop ends. Each of Content-Disposition and
// Content-Type is accepted once. A repeat fails through the final else, because has_disposition or
// content_type is already set.
bool read_part_headers(std::string_view block, MultipartPart& part, std::string& error) {
  bool has_disposition = false;
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find("\r\n", start);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(start, end - start);
    start = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      error = "part header without a colon";
      return false;
    }
    const std::string name = lower(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-disposition" && !has_disposition) {
      has_disposition = true;
      const std::size_t semicolon = value.find(';');
      std::vector<std::pair<std::string, std::string>> params;
      if (lower(trim(value.substr(0, semicolon))) != "form-data" || semicolon == std::string_view::npos ||
          !read_parameters(value.substr(semicolon), params)) {
        error = "part disposition is not form-data with quoted parameters";
        return false;
      }
      for (auto& [key, text] : params) {
        if (key == "name") {
          part.name = std::move(text);
        } else if (key == "filename") {
          // An empty filename is kept as a present but empty value, which is different from no
          // filename at all.
          part.filename = std::move(text);
        } else {
          error = "unexpected disposition parameter " + key;
          return false;
        }
      }
    } else if (name == "content-type" && !part.content_type) {
      part.content_type = std::string{value};
    } else {
      error = "unexpected or repeated part header " + name;
      return false;
    }
  }
  // Also rejects name="" and a part that has only a Content-Type.
  if (!has_disposition || part.name.empty()) {
    error = "part without a named Content-Disposition";
    return false;
  }
  return true;
}

// The body must begin with "--boundary" CRLF, so no preamble is allowed. Example with boundary b:
// "--b\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nes\r\n--b--\r\n" yields one
// part, language, whose content is "es".
bool read_parts(std::string_view body, const std::string& boundary, std::vector<MultipartPart>& parts,
                std::string& error) {
  const std::string delimiter = "--" + boundary;
  if (body.substr(0, delimiter.size() + 2) != delimiter + "\r\n") {
    error = "body does not begin with the boundary line";
    return false;
  }
  std::size_t at = delimiter.size() + 2;
  while (true) {
    const std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) {
      error = "part without the blank line after its headers";
      return false;
    }
    MultipartPart part;
    if (!read_part_headers(body.substr(at, head_end - at), part, error)) return false;
    const std::size_t content = head_end + 4;
    // The first CRLF followed by the delimiter ends the part, so part content can never contain
    // that sequence.
    const std::size_t next = body.find("\r\n" + delimiter, content);
    if (next == std::string_view::npos) {
      error = "part without a closing delimiter";
      return false;
    }
    part.content = std::string{body.substr(content, next - content)};
    parts.push_back(std::move(part));
    // Moves past the CRLF and the delimiter. A following "--" is the closing delimiter; after it
    // only nothing or a single CRLF may come, so no epilogue is allowed.
    at = next + 2 + delimiter.size();
    if (body.substr(at, 2) == "--") {
      const std::string_view rest = body.substr(at + 2);
      if (!rest.empty() && rest != "\r\n") {
        error = "bytes after the closing delimiter";
        return false;
      }
      return true;
    }
    if (body.substr(at, 2) != "\r\n") {
      error = "delimiter not followed by a line break";
      return false;
    }
    at += 2;
  }
}

}  // namespace

// Stops at the first data chunk, so any later chunks go unread. The hash covers the whole input
// once the RIFF header checks pass.
std::optional<WavSummary> read_wav(std::string_view bytes, std::string& problem) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    problem = "not a RIFF/WAVE file";
    return std::nullopt;
  }
  // Widened to 64 bits so that a size field near 2^32 cannot wrap when 8 is added.
  if (std::uint64_t{le32(bytes, 4)} + 8 != bytes.size()) {
    problem = "RIFF size does not match the file";
    return std::nullopt;
  }
  WavSummary wav;
  wav.sha256 = sha256_hex(bytes);
  bool has_format = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string_view id = bytes.substr(at, 4);
    const std::uint32_t length = le32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (body + length > bytes.size()) {
      problem = "chunk runs past the end of the file";
      return std::nullopt;
    }
    if (id == "fmt ") {
      if (length < 16) {
        problem = "format chunk too short";
        return std::nullopt;
      }
      wav.format_tag = le16(bytes, body);
      wav.channels = le16(bytes, body + 2);
      wav.sample_rate = le32(bytes, body + 4);
      wav.bits_per_sample = le16(bytes, body + 14);
      const std::uint32_t byte_rate = le32(bytes, body + 8);
      const std::uint16_t block_align = le16(bytes, body + 12);
      // Example: 16000 Hz mono 16-bit gives a frame of 2 bytes, so block_align must be 2 and
      // byte_rate must be 32000. The frame is 0 when there are no channels or fewer than 8 bits,
      // and that is rejected.
      const std::uint32_t frame = std::uint32_t{wav.channels} * (wav.bits_per_sample / 8U);
      if (frame == 0 || block_align != frame || byte_rate != wav.sample_rate * frame) {
        problem = "inconsistent format chunk";
        return std::nullopt;
      }
      has_format = true;
    } else if (id == "data") {
      if (!has_format) {
        problem = "data chunk before the format chunk";
        return std::nullopt;
      }
      // This is the offset of the first sample; for the plain 44-byte header it equals 44.
      wav.header_bytes = static_cast<std::uint32_t>(body);
      wav.data_bytes = length;
      const std::uint64_t per_second = std::uint64_t{wav.sample_rate} * wav.channels * (wav.bits_per_sample / 8U);
      // Example: 32000 data bytes at 32000 bytes per second give 1000 ms.
      wav.duration_ms = per_second == 0 ? 0 : std::uint64_t{length} * 1000 / per_second;
      // The summary is still returned together with a problem, so callers must check the problem
      // and not just whether a value came back.
      if (body + length != bytes.size()) problem = "bytes after the data chunk";
      return wav;
    }
    // Chunks of odd length are followed by one pad byte.
    at = body + length + (length & 1U);
  }
  problem = "no data chunk";
  return std::nullopt;
}

MultipartSummary parse_dictate_upload(std::string_view content_type, std::string_view body) {
  MultipartSummary summary;
  if (!read_boundary(content_type, summary.boundary, summary.error)) return summary;
  if (!read_parts(body, summary.boundary, summary.parts, summary.error)) return summary;
  const auto& parts = summary.parts;
  if (parts.size() != 2) {
    summary.error = "expected 2 parts, got " + std::to_string(parts.size());
    return summary;
  }
  // A missing filename or type compares unequal to the string, so it is rejected as well.
  if (parts[0].name != "file" || parts[0].filename != "audio.wav" || parts[0].content_type != "audio/wav") {
    summary.error = "first part must be \"file\" with filename audio.wav and type audio/wav";
    return summary;
  }
  // The content of the language part is not checked at all, so even an empty one passes.
  if (parts[1].name != "language" || parts[1].filename || parts[1].content_type) {
    summary.error = "second part must be \"language\" without filename or type";
    return summary;
  }
  std::string problem;
  // Stored before the problem is checked, so a WAV with trailing bytes stays readable next to the
  // error.
  summary.wav = read_wav(parts[0].content, problem);
  if (!problem.empty()) {
    summary.error = "file: " + problem;
    return summary;
  }
  const WavSummary& wav = *summary.wav;
  // This is the last check, so setting the error without returning leaves the parsed WAV in the
  // summary.
  if (wav.format_tag != 1 || wav.channels != 1 || wav.sample_rate != 16000 || wav.bits_per_sample != 16) {
    summary.error = "file: not 16 kHz mono 16-bit PCM";
  }
  return summary;
}

}  // namespace velno::fake_service
