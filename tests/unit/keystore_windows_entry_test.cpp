/*
 * Checks the fields of the Windows credential entry and the secret blob stored in it. The secret
 * is UTF-16 little-endian with no terminator, capped at 1280 units, and decoded back only from
 * well-formed UTF-16.
 */
#include "keystore/windows_entry.hpp"

#include <gtest/gtest.h>

#include "keystore/keystore.hpp"

namespace velno::keystore {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(WindowsEntry, LayoutExistingInstallationsRelyOn) {
  const WindowsCredentialLayout layout = windows_credential_layout(kService, kRefreshTokenAccount);
  EXPECT_EQ(layout.target_name, "session_refresh_token.Velno");
  EXPECT_EQ(layout.user_name, "session_refresh_token");
  EXPECT_EQ(layout.type, 1U);  // CRED_TYPE_GENERIC
  EXPECT_EQ(layout.flags, 0U);
  EXPECT_EQ(layout.persist, 3U);  // CRED_PERSIST_ENTERPRISE
  EXPECT_FALSE(layout.comment.empty());
}

TEST(WindowsEntry, SecretIsUtf16LittleEndianWithoutTerminator) {
  EXPECT_EQ(encode_windows_secret("rt").value(), (Bytes{'r', 0, 't', 0}));
  // Low byte first: ñ (U+00F1) gives F1 00 and € (U+20AC) gives AC 20.
  EXPECT_EQ(encode_windows_secret("ñ€").value(), (Bytes{0xF1, 0x00, 0xAC, 0x20}));
  EXPECT_EQ(encode_windows_secret("\xF0\x9F\x8E\xA4").value(), (Bytes{0x3C, 0xD8, 0xA4, 0xDF}));  // U+1F3A4
  EXPECT_EQ(encode_windows_secret("").value(), Bytes{});
  EXPECT_FALSE(encode_windows_secret("\xff"));
  EXPECT_TRUE(encode_windows_secret(std::string(1280, 'r')));
  // The same 1280-unit cap as the keystore save holds when encoding.
  EXPECT_FALSE(encode_windows_secret(std::string(1281, 'r')));
}

TEST(WindowsEntry, DecodingRoundTripsAndRefusesBrokenUtf16) {
  // Each text, the empty one included, must survive an encode and decode unchanged.
  for (std::string text : {"rt_1", "añ€", "\xF0\x9F\x8E\xA4 x", ""}) {
    SCOPED_TRACE(text);
    const Bytes blob = encode_windows_secret(text).value();
    EXPECT_EQ(decode_windows_secret(blob), text);
  }
  // An odd byte count cannot form whole units, and a surrogate without its partner is refused too.
  EXPECT_EQ(decode_windows_secret(Bytes{'r', 0, 't'}), std::nullopt) << "odd length";
  EXPECT_EQ(decode_windows_secret(Bytes{0x3C, 0xD8}), std::nullopt) << "lone high surrogate";
  EXPECT_EQ(decode_windows_secret(Bytes{0xA4, 0xDF, 'r', 0}), std::nullopt) << "lone low surrogate";
  EXPECT_EQ(decode_windows_secret(Bytes{0x3C, 0xD8, 'r', 0}), std::nullopt) << "high surrogate without its pair";
}

}  // namespace
}  // namespace velno::keystore
