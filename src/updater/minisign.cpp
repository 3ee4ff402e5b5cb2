/*
 * Parses minisign public keys and signature files with libsodium's Base64 decoder and checks a
 * downloaded file against them with Ed25519. parse_public_key and parse_signature each start
 * libsodium through crypto_ready, split the text into lines and copy fixed byte ranges out of the
 * decoded lines. StreamVerifier receives the file's bytes through update while they are written
 * and hashes them with BLAKE2b for the prehashed form. finish then checks the key id, the file
 * signature, and the global signature over the signature plus the trusted comment. The legacy form
 * ignores update and reads the file back from disk in finish.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

namespace velno::updater {

namespace {

// Decoded line layouts: a two-byte algorithm tag, an eight-byte key id, then a 32-byte key or a
// 64-byte signature, giving 42 and 74 bytes.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The buffer is one byte larger than max_bytes. Input that decodes to exactly one byte too many
// therefore succeeds with a size the callers reject by their exact-length checks, and longer input
// fails here. No characters are ignored, and unconsumed trailing text (end short of the text's
// end) fails, so a line with a trailing blank is refused.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t max_bytes) {
  std::vector<std::uint8_t> out(max_bytes + 1);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Splits at "\n", dropping one "\r" before it; a last line without "\n" counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Text ending in "\n" stops after the last full line, so "a\nb\n" yields two lines and
    // "a\nb\n\n" yields three, the last one empty.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies exactly N bytes from offset, with no bounds check. Callers first verify the vector's
// exact size; a 42-byte key line, for example, holds 8 bytes at offset 2 and 32 at offset 10.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::memcpy(out.data(), bytes.data() + offset, N);
}

}  // namespace

// The function-local static runs sodium_init once, with thread-safe initialisation under C++
// rules, and every later call returns the cached outcome.
bool crypto_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

tl::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  if (!crypto_ready()) return tl::unexpected{std::string{"the cryptography library did not start"}};
  const auto file = decode_base64(base64_file, 1024);
  if (!file) return tl::unexpected{std::string{"the public key is not Base64"}};
  const std::string_view text{reinterpret_cast<const char*>(file->data()), file->size()};
  const auto lines = lines_of(text);
  if (lines.size() < 2) return tl::unexpected{std::string{"the public key has no key line"}};
  const auto key_line = decode_base64(lines[1], kKeyLineBytes);
  if (!key_line) return tl::unexpected{std::string{"the public key's key line is not Base64"}};
  if (key_line->size() != kKeyLineBytes) {
    return tl::unexpected{"the public key's key line holds " + std::to_string(key_line->size()) + " bytes, not 42"};
  }
  // Only the "Ed" tag is accepted for a key. The key id occupies bytes 2–9 and the Ed25519 key
  // bytes 10–41.
  if ((*key_line)[0] != 'E' || (*key_line)[1] != 'd') {
    return tl::unexpected{std::string{"the public key is not an Ed25519 minisign key"}};
  }
  PublicKey key;
  copy_into(key.key_id, *key_line, 2);
  copy_into(key.key, *key_line, 10);
  return key;
}

tl::expected<Signature, std::string> parse_signature(std::string_view text) {
  if (!crypto_ready()) return tl::unexpected{std::string{"the cryptography library did not start"}};
  // The length cap is applied before any splitting or decoding.
  if (text.size() > kMaxSignatureText) return tl::unexpected{std::string{"the signature is too long"}};
  const auto lines = lines_of(text);
  // Exactly four lines are accepted, or five when the fifth is empty, which is what lines_of
  // returns for text ending in "\n\n".
  if (lines.size() < 4 || (lines.size() > 4 && !(lines.size() == 5 && lines[4].empty()))) {
    return tl::unexpected{std::string{"the signature does not have four lines"}};
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return tl::unexpected{std::string{"the signature's first line is not an untrusted comment"}};
  }
  const auto signature_line = decode_base64(lines[1], kSignatureLineBytes);
  if (!signature_line || signature_line->size() != kSignatureLineBytes) {
    return tl::unexpected{std::string{"the signature line is not Base64 of 74 bytes"}};
  }
  Signature signature;
  // The two-byte tag selects the form. "ED" signs the file's BLAKE2b hash and "Ed" signs the file
  // itself; any other tag is refused.
  const std::uint8_t a = (*signature_line)[0];
  const std::uint8_t b = (*signature_line)[1];
  if (a == 'E' && b == 'D') {
    signature.form = SignatureForm::prehashed;
  } else if (a == 'E' && b == 'd') {
    signature.form = SignatureForm::legacy;
  } else {
    return tl::unexpected{std::string{"the signature uses an unknown algorithm"}};
  }
  copy_into(signature.key_id, *signature_line, 2);
  copy_into(signature.signature, *signature_line, 10);
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return tl::unexpected{std::string{"the signature's third line is not a trusted comment"}};
  }
  // Everything after the prefix is kept byte for byte, because finish verifies the global
  // signature over exactly these bytes.
  signature.trusted_comment = std::string{lines[2].substr(kTrustedPrefix.size())};
  // The fourth line is the global signature: 64 bytes with no tag or key id.
  const auto global = decode_base64(lines[3], 64);
  if (!global || global->size() != 64) {
    return tl::unexpected{std::string{"the trusted comment's signature is not Base64 of 64 bytes"}};
  }
  copy_into(signature.global_signature, *global, 0);
  return signature;
}

// Bytes are printed from last to first, two uppercase hex digits each, so bytes 01 02 03 04 05 06
// 07 08 print as "0807060504030201".
std::string key_id_text(const KeyId& id) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = id.size(); i-- > 0;) {
    out.push_back(kHex[id[i] >> 4]);
    out.push_back(kHex[id[i] & 0x0F]);
  }
  return out;
}

struct StreamVerifier::HashState {
  crypto_generichash_state state;
};

// The hash is started unkeyed with BLAKE2b's maximum 64-byte output for both forms, although only
// the prehashed form ever feeds it.
StreamVerifier::StreamVerifier(PublicKey key, Signature signature)
    : key_{key}, signature_{std::move(signature)}, hash_{std::make_unique<HashState>()} {
  crypto_generichash_init(&hash_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

StreamVerifier::~StreamVerifier() = default;

// Legacy signatures cover the raw file, so bytes passed here are dropped and finish reads the file
// from its path instead.
void StreamVerifier::update(std::string_view bytes) {
  if (signature_.form != SignatureForm::prehashed) return;
  crypto_generichash_update(&hash_->state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

namespace {

// The whole file through a read-only mapping, for the legacy form's one-shot verification.
tl::expected<bool, std::string> verify_mapped(const std::filesystem::path& path, const unsigned char* signature,
                                              const unsigned char* key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected{"cannot read the package: " + std::generic_category().message(errno)};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    return tl::unexpected{"cannot read the package: " + std::generic_category().message(err)};
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  // mmap cannot map zero bytes, so an empty file is verified directly as an empty message.
  if (size == 0) {
    ::close(fd);
    return crypto_sign_verify_detached(signature, nullptr, 0, key) == 0;
  }
  // The descriptor is closed right after mapping; the mapping stays valid until munmap.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return tl::unexpected{"cannot map the package: " + std::generic_category().message(errno)};
  const bool ok = crypto_sign_verify_detached(signature, static_cast<const unsigned char*>(mapped), size, key) == 0;
  ::munmap(mapped, size);
  return ok;
}

}  // namespace

tl::expected<void, std::string> StreamVerifier::finish(const std::filesystem::path& path) {
  // The key id is compared first, so a package signed with another key reports both ids rather
  // than a bare signature mismatch.
  if (signature_.key_id != key_.key_id) {
    return tl::unexpected{"the package was signed with another key (key id " + key_id_text(signature_.key_id) +
                          ", expected " + key_id_text(key_.key_id) + ")"};
  }
  bool file_ok = false;
  if (signature_.form == SignatureForm::prehashed) {
    // The 64-byte BLAKE2b digest of everything passed to update is the message that a prehashed
    // signature covers.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&hash_->state, digest.data(), digest.size());
    file_ok =
        crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(), key_.key.data()) == 0;
  } else {
    auto verified = verify_mapped(path, signature_.signature.data(), key_.key.data());
    if (!verified) return tl::unexpected{std::move(verified.error())};
    file_ok = *verified;
  }
  if (!file_ok) return tl::unexpected{std::string{"the package's signature does not match the package"}};

  // The trusted comment is signed together with the file's signature.
  std::vector<unsigned char> signed_text(signature_.signature.begin(), signature_.signature.end());
  // The global signature covers the 64 signature bytes followed by the trusted comment text. A
  // changed comment, and with it its version token, therefore fails here even when the file itself
  // matches.
  signed_text.insert(signed_text.end(), signature_.trusted_comment.begin(), signature_.trusted_comment.end());
  if (crypto_sign_verify_detached(signature_.global_signature.data(), signed_text.data(), signed_text.size(),
                                  key_.key.data()) != 0) {
    return tl::unexpected{std::string{"the signature's trusted comment does not match its signature"}};
  }
  return {};
}

}  // namespace velno::updater
