#include "keystore/windows_entry.hpp"

#include "common/utf8.hpp"

namespace velno::keystore {

namespace {

char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

void push_unit(std::vector<std::uint8_t>& out, char32_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

WindowsCredentialLayout windows_credential_layout(std::string_view service, std::string_view account) {
  WindowsCredentialLayout layout;
  layout.target_name = std::string{account} + "." + std::string{service};
  layout.user_name = std::string{account};
  layout.comment = "Velno session";
  return layout;
}

Result<std::vector<std::uint8_t>> encode_windows_secret(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size() * 2);
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = utf8::sequence_length(utf8, i);
    if (length == 0) return fail(AppError::unexpected("the secret is not valid UTF-8"));
    const char32_t cp = decode_at(utf8, i, length);
    if (cp >= 0x10000) {
      push_unit(out, 0xD800 + ((cp - 0x10000) >> 10));
      push_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      push_unit(out, cp);
    }
    i += length;
  }
  if (out.size() > kMaxWindowsSecretBytes) {
    return fail(AppError::unexpected("the secret is longer than " + std::to_string(kMaxWindowsSecretBytes) +
                                     " bytes in UTF-16"));
  }
  return out;
}

std::optional<std::string> decode_windows_secret(std::span<const std::uint8_t> blob) {
  if (blob.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < blob.size(); i += 2) {
    const char32_t unit = static_cast<char32_t>(blob[i]) | (static_cast<char32_t>(blob[i + 1]) << 8);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= blob.size()) return std::nullopt;
      const char32_t low = static_cast<char32_t>(blob[i + 2]) | (static_cast<char32_t>(blob[i + 3]) << 8);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace velno::keystore
