// The minisign formats the updater trusts: the public key built into the application, the
// signature file published beside a package, and the verification of a package streamed
// through it (Ed25519 with libsodium). Fetching and installing belong to updater/updater.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace velno::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

/// The Base64 form of a minisign public-key file: a comment line, then the key line (Base64
/// of the "Ed" tag, the key id and the Ed25519 key, 42 bytes). The comment line is not relied
/// on and the file's total length is not checked: it varies with the comment. Error: why not.
tl::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);

enum class SignatureForm : std::uint8_t {
  prehashed,  // "ED": Ed25519 over the BLAKE2b-512 of the file (minisign's default)
  legacy,     // "Ed": Ed25519 over the file itself
};

/// A minisign signature file (untrusted comment, signature line, trusted comment, global
/// signature over the signature and the trusted comment).
struct Signature {
  SignatureForm form = SignatureForm::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

/// At most this much signature text is read.
inline constexpr std::size_t kMaxSignatureText = 4096;

tl::expected<Signature, std::string> parse_signature(std::string_view text);

/// "0123456789ABCDEF" as minisign prints a key id (its bytes in reverse order).
std::string key_id_text(const KeyId& id);

/// Checks a file fed piece by piece against one signature and key. The prehashed form keeps
/// only a hash state; the legacy form needs the whole file, which finish() reads back from
/// `path` through a read-only mapping.
class StreamVerifier {
 public:
  StreamVerifier(PublicKey key, Signature signature);
  ~StreamVerifier();
  StreamVerifier(const StreamVerifier&) = delete;
  StreamVerifier& operator=(const StreamVerifier&) = delete;

  void update(std::string_view bytes);
  /// Checks the key id, the file's signature and the trusted comment's signature, in that
  /// order. `path` is the file that was fed (the legacy form reads it). Error: which check failed.
  tl::expected<void, std::string> finish(const std::filesystem::path& path);

 private:
  struct HashState;
  PublicKey key_;
  Signature signature_;
  std::unique_ptr<HashState> hash_;
};

/// libsodium's one-time start; false when it cannot start (then nothing can be verified).
bool crypto_ready();

}  // namespace velno::updater
