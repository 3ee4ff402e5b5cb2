/*
 * Checks the refresh-token keystore functions against a FakeCredentials store. The store keeps one
 * entry, records each operation and can be told to fail its next read, write or remove. Saving
 * overwrites, deleting a missing entry succeeds, and reading turns every failure into nullopt.
 * Returned errors name the failing step; a store reported unavailable gets a Spanish message and a
 * WARN line, while other failures are returned without logging. A length limit counted in UTF-16
 * units holds for every save.
 */
#include "keystore/keystore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_credentials.hpp"
#include "fakes/log_capture.hpp"

namespace velno::keystore {
namespace {

using Op = testing::FakeCredentials::Op;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A second save replaces the first. Each save and the delete log one DEBUG line, while reads log
// nothing.
TEST(Keystore, SaveReadDeleteTheOneEntry) {
  testing::FakeCredentials store;
  testing::LogCapture log;
  ASSERT_TRUE(keystore_save_refresh_token(store, Secret{std::string_view{"rt_1"}}));
  EXPECT_EQ(store.refresh_token(), "rt_1");
  ASSERT_TRUE(keystore_save_refresh_token(store, Secret{std::string_view{"rt_2"}}));
  EXPECT_EQ(keystore_read_refresh_token(store)->view(), "rt_2");
  ASSERT_TRUE(keystore_delete_refresh_token(store));
  EXPECT_EQ(keystore_read_refresh_token(store), std::nullopt);
  EXPECT_THAT(log.lines(),
              ElementsAre("DEBUG velno_lib::keystore: session refresh token saved to credential manager",
                          "DEBUG velno_lib::keystore: session refresh token saved to credential manager",
                          "DEBUG velno_lib::keystore: session refresh token cleared from credential manager"));
}

// A delete with nothing to remove returns success and leaves no log line.
TEST(Keystore, DeletingAMissingEntrySucceedsSilently) {
  testing::FakeCredentials store;
  testing::LogCapture log;
  EXPECT_TRUE(keystore_delete_refresh_token(store));
  EXPECT_THAT(log.lines(), IsEmpty());
}

// The step name sits between the error kind and the store's own text; these ordinary failures are
// not logged.
TEST(Keystore, StoreFailuresNameTheStep) {
  testing::FakeCredentials store;
  testing::LogCapture log;
  store.fail_next(Op::write, "Cannot create an item in a locked collection");
  auto saved = keystore_save_refresh_token(store, Secret{std::string_view{"rt"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(fmt_app_error(saved.error()),
            "unexpected: store refresh token: Cannot create an item in a locked collection");
  store.fail_next(Op::remove, "The name org.freedesktop.secrets was not provided by any .service files");
  auto deleted = keystore_delete_refresh_token(store);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(
      fmt_app_error(deleted.error()),
      "unexpected: delete refresh token: The name org.freedesktop.secrets was not provided by any .service files");
  EXPECT_THAT(log.lines(), IsEmpty());
}

// Nothing answers for the Secret Service, or it has no unlocked keyring: the answer names the
// cause in the pages' language (the kind stays `Unexpected`), the log keeps the store's text.
TEST(Keystore, AStoreThatCannotBeUsedIsNamedAndWarned) {
  testing::FakeCredentials store;
  testing::LogCapture log;
  const std::string native = "Object does not exist at path \u201c/org/freedesktop/secrets/collection/login\u201d";
  // store_unavailable wraps the native text so the keystore can tell this case from an ordinary
  // failure; the fake fails with that detail.
  store.fail_next(Op::write, platform::store_unavailable(native).detail());
  auto saved = keystore_save_refresh_token(store, Secret{std::string_view{"rt"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::unexpected);
  EXPECT_EQ(fmt_app_error(saved.error()),
            "unexpected: no se pudo guardar la sesión: el llavero del sistema no está disponible (hace falta un "
            "Secret Service en marcha y desbloqueado, como GNOME Keyring, KeePassXC o KWallet)");
  store.fail_next(Op::remove, platform::store_unavailable("Could not connect: No such file or directory").detail());
  auto deleted = keystore_delete_refresh_token(store);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(fmt_app_error(deleted.error()),
            "unexpected: no se pudo borrar la sesión guardada: " + std::string{kKeyringUnavailable});
  // The WARN lines keep the step and the store's native text, which the returned error replaces
  // with the Spanish message.
  EXPECT_THAT(
      log.lines(),
      ElementsAre("WARN velno_lib::keystore: system keyring not available step=\"store refresh token\" "
                  "error=unexpected: credential store unavailable: " +
                      native,
                  "WARN velno_lib::keystore: system keyring not available step=\"delete refresh token\" "
                  "error=unexpected: credential store unavailable: Could not connect: No such file or directory"));
}

// A failed read and a stored value that is not valid UTF-8 both come back as nullopt.
TEST(Keystore, EveryReadFailureIsNone) {
  testing::FakeCredentials store;
  store.set_refresh_token("rt");
  store.fail_next(Op::read, "no bus");
  EXPECT_EQ(keystore_read_refresh_token(store), std::nullopt);
  store.set_refresh_token("bad \xff utf-8");
  EXPECT_EQ(keystore_read_refresh_token(store), std::nullopt);
}

// The limit is 1280 UTF-16 units: 1280 ASCII bytes are saved and 1281 are refused.
TEST(Keystore, TheWindowsLengthLimitHoldsEverywhere) {
  testing::FakeCredentials store;
  ASSERT_TRUE(keystore_save_refresh_token(store, Secret{std::string(1280, 'r')}));
  EXPECT_FALSE(keystore_save_refresh_token(store, Secret{std::string(1281, 'r')}));
  // A code point above U+FFFF takes two UTF-16 units: 640 of them fill the limit.
  std::string astral;
  for (int i = 0; i < 640; ++i) astral += "\xF0\x9F\x8E\xA4";
  EXPECT_TRUE(keystore_save_refresh_token(store, Secret{astral}));
  // 640 four-byte code points make 1280 units. One more ASCII byte makes 1281 and is refused.
  EXPECT_FALSE(keystore_save_refresh_token(store, Secret{astral + "r"}));
  EXPECT_EQ(store.refresh_token(), astral) << "a refused token leaves the stored one";
}

// Bytes are not the measure here. añ€ is six bytes but three units, a four-byte code point is two
// units, and a truncated sequence gives nullopt.
TEST(Keystore, Utf16Length) {
  EXPECT_EQ(utf16_length(""), 0U);
  EXPECT_EQ(utf16_length("añ€"), 3U);
  EXPECT_EQ(utf16_length("\xF0\x9F\x8E\xA4"), 2U);
  EXPECT_EQ(utf16_length("\xC3"), std::nullopt);
}

}  // namespace
}  // namespace velno::keystore
