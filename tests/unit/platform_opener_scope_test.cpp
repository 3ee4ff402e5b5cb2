#include "platform/opener_scope.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/temp_folder.hpp"

namespace velno::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Reach = FolderScope::Reach;

TEST(OpenerScope, UrlsPassOnlyWithAnAllowedSchemeAndAWellFormedShape) {
  struct Case {
    const char* name;
    std::string url;
    const char* refusal;  // nullptr: allowed
  };
  const Case cases[] = {
      {"https with path and query", "https://example.com/ayuda?x=1#top", nullptr},
      {"http", "http://example.com", nullptr},
      {"scheme in capitals", "HTTPS://Example.com/", nullptr},
      {"mailto", "mailto:soporte@example.com?subject=Hola", nullptr},
      {"tel", "tel:+34600000000", nullptr},
      {"tel with a tab", "tel:+34\t600000000", "the URL holds a space or a control character"},
      {"mailto with a carriage return", "mailto:a@example.com\r\nBcc:b@example.com",
       "the URL holds a space or a control character"},
      {"javascript naming https", "javascript://https://example.com/%0aalert(1)",
       "the URL scheme \"javascript\" is not allowed"},
      {"file", "file:///etc/passwd", "the URL scheme \"file\" is not allowed"},
      {"javascript", "javascript:alert(1)", "the URL scheme \"javascript\" is not allowed"},
      {"smb share", "smb://host/share", "the URL scheme \"smb\" is not allowed"},
      {"custom handler scheme", "x-velno-exec:run", "the URL scheme \"x-velno-exec\" is not allowed"},
      {"no scheme, a path", "/usr/bin/xterm", "the URL has no scheme"},
      {"no scheme, an option", "--help", "the URL has no scheme"},
      {"empty", "", "the URL has no scheme"},
      {"scheme starting with a digit", "1http://example.com", "the URL has no scheme"},
      {"https without a host", "https://", "the URL names no host"},
      {"https without slashes", "https:example.com", "the URL names no host"},
      {"https with only a path", "https:///etc/passwd", "the URL names no host"},
      {"space", "https://example.com/a b", "the URL holds a space or a control character"},
      {"line feed", "https://example.com/\n--new-window", "the URL holds a space or a control character"},
      {"delete character", std::string{"https://example.com/\x7f"}, "the URL holds a space or a control character"},
  };
  const OpenerScope scope;  // http, https, mailto, tel
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_url(c.url, scope);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked.has_value()) << fmt_app_error(checked.error());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), ErrorKind::config);
    EXPECT_EQ(fmt_app_error(checked.error()), std::string{"invalid configuration: opener: "} + c.refusal);
  }
}

// What reaches the user's browser, mail program or phone program must read as what it is.
TEST(OpenerScope, LinksThatHideWhatTheyOpenAreRefused) {
  struct Case {
    const char* name;
    std::string url;
    const char* refusal;  // nullptr: allowed
  };
  const std::string rlo = "\u202E";  // RIGHT-TO-LEFT OVERRIDE
  const char* const kPunycode =
      "the URL's host holds an encoded international label (xn--), the ASCII form of a possible look-alike host";
  const char* const kMailControl = "the mail link holds a control character (such as a line break or NUL)";
  const char* const kPhone =
      "the phone link is not a phone number: a + and digits, or digits, * and # with a phone-context, separated "
      "only by - . ( )";
  const Case cases[] = {
      // What the pages open.
      {"the release page", "https://releases.velno.app/latest", nullptr},
      {"a mail link with subject and body", "mailto:soporte@velno.app?subject=Ayuda%20con%20Velno&body=Hola%2C",
       nullptr},
      {"a mail link to two addresses", "mailto:soporte@velno.app,equipo@velno.app", nullptr},
      {"a mail link with a capitalised subject", "mailto:soporte@velno.app?Subject=Hola", nullptr},
      {"a phone link with its separators", "tel:+34-(91)-600-00.00", nullptr},
      {"a host with xn in a label, not as its prefix", "https://xnx--a.example.com/", nullptr},
      {"a port", "https://example.com:8443/x", nullptr},
      {"an IPv6 host", "http://[::1]:8080/", nullptr},
      {"a path with accents", "https://example.com/art\u00edculo?q=canci\u00f3n", nullptr},
      {"2048 characters", "https://example.com/" + std::string(2048 - 20, 'a'), nullptr},
      // Credentials.
      {"user and password", "http://user:secret@host/", "the URL holds a user name or password"},
      {"user only", "https://user@example.com/", "the URL holds a user name or password"},
      {"a backslash before the user part", "https://example.com\\@evil.example/",
       "the URL holds a user name or password"},
      // Hosts.
      {"a Cyrillic look-alike host", "https://\u0430pple.com/",
       "the URL's host holds characters outside ASCII (a look-alike host)"},
      {"a Greek look-alike host", "https://examp\u03bfle.com/",
       "the URL's host holds characters outside ASCII (a look-alike host)"},
      {"the encoded form of a Cyrillic look-alike", "https://xn--80ak6aa92e.com/", kPunycode},
      {"an encoded label in capitals", "https://XN--80AK6AA92E.com/", kPunycode},
      {"an encoded label below the first", "https://login.xn--pple-43d.com:8443/", kPunycode},
      {"an encoded top-level label", "http://example.xn--p1ai/", kPunycode},
      {"an escaped host", "https://%D0%B0pple.com/", "the URL's host is not a plain host name"},
      {"a backslash in the host", "https://example.com\\.evil.example/", "the URL's host is not a plain host name"},
      {"an empty host before a port", "https://:443/", "the URL's host is not a plain host name"},
      {"a port that is not a number", "https://example.com:80a/", "the URL's port is not a number"},
      // Invisible characters, anywhere.
      {"a right-to-left override in the path", "https://example.com/" + rlo + "fdp.exe", "FORMAT"},
      {"an escaped right-to-left override", "https://example.com/%E2%80%AEfdp.exe", "FORMAT"},
      {"a zero-width space in the host", "https://exa\u200Bmple.com/", "FORMAT"},
      {"a left-to-right isolate in a mail subject", "mailto:a@example.com?subject=\u2066x", "FORMAT"},
      {"a soft hyphen", "https://example.com/pay\u00ADpal", "FORMAT"},
      {"a byte-order mark", "https://example.com/\uFEFF", "FORMAT"},
      {"a C1 control", "https://example.com/\u0085", "the URL holds a space or a control character"},
      {"invalid UTF-8", "https://example.com/\xC3(", "the URL is not valid UTF-8"},
      // Length.
      {"2049 characters", "https://example.com/" + std::string(2049 - 20, 'a'),
       "the URL is longer than 2048 characters"},
      {"100,030 characters", "https://example.com/" + std::string(100030 - 20, 'a'),
       "the URL is longer than 2048 characters"},
      // Mail links.
      {"an attachment", "mailto:x@example.com?attach=/etc/passwd",
       "the mail link may carry only a subject and a body besides its addresses"},
      {"a copy", "mailto:x@example.com?cc=y@example.com",
       "the mail link may carry only a subject and a body besides its addresses"},
      {"a blind copy", "mailto:x@example.com?subject=a&BCC=y@example.com",
       "the mail link may carry only a subject and a body besides its addresses"},
      {"a header without a value", "mailto:x@example.com?subject",
       "the mail link may carry only a subject and a body besides its addresses"},
      {"an encoded line break as the address", "mailto:%0a%0dBcc:x@y", kMailControl},
      {"an encoded line break in the subject", "mailto:x@example.com?subject=Hola%0D%0ABcc:%20y@example.com",
       kMailControl},
      {"an encoded NUL in the body", "mailto:a@b.es?body=%00x", kMailControl},
      {"an encoded NUL in an address", "mailto:a%00@b.es", kMailControl},
      {"an encoded tab in the subject", "mailto:a@b.es?subject=a%09b", kMailControl},
      {"an encoded escape character", "mailto:a@b.es?body=%1B[2J", kMailControl},
      {"an encoded unit separator", "mailto:a@b.es?body=%1f", kMailControl},
      {"an encoded delete", "mailto:a@b.es?body=%7F", kMailControl},
      {"an encoded C1 control", "mailto:a@b.es?body=%C2%85", kMailControl},
      {"a literal NUL", std::string{"mailto:a@b.es?body=\0x", 21}, "the URL holds a space or a control character"},
      {"a display name", "mailto:Soporte%20%3Csoporte@example.com%3E",
       "the mail link holds something other than plain addresses"},
      {"no domain", "mailto:soporte@", "the mail link holds something other than plain addresses"},
      {"an address with a header glued on", "mailto:a@example.com%3Fcc%3Db@example.com",
       "the mail link holds something other than plain addresses"},
      {"a malformed escape", "mailto:a@example.com?subject=%zz", "the mail link holds a malformed % escape"},
      // Phone links.
      {"letters", "tel:+34600000000;extension=1",
       "the phone link may carry only the parameters ext, isub and phone-context, each once and with its value"},
      {"a phone link without a digit", "tel:+", kPhone},
      {"an escaped letter", "tel:%2B34%41", kPhone},
      {"an escaped space", "tel:+34%20(91)%20600-00.00", kPhone},
      {"a literal space", "tel:+34 600", "the URL holds a space or a control character"},
  };
  const OpenerScope scope;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_url(c.url, scope);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked.has_value()) << fmt_app_error(checked.error());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), ErrorKind::config);
    const std::string want = std::string_view{c.refusal} == "FORMAT"
                                 ? "the URL holds an invisible Unicode format character (such as a direction override)"
                                 : c.refusal;
    EXPECT_EQ(fmt_app_error(checked.error()), "invalid configuration: opener: " + want);
  }
}

// Each case names the reason a person is told, and, for a refusal, the log's text.
struct ReasonCase {
  const char* name;
  std::string url;
  std::optional<UrlRefusal> reason;  // nullopt: allowed
  const char* detail = nullptr;      // when given, the refusal's exact English text
};

void expect_examined(std::span<const ReasonCase> cases) {
  const OpenerScope scope;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto examined = examine_url(c.url, scope);
    if (!c.reason) {
      EXPECT_TRUE(examined.has_value()) << examined.error().detail;
      continue;
    }
    ASSERT_FALSE(examined.has_value());
    EXPECT_EQ(examined.error().reason, *c.reason) << examined.error().detail;
    if (c.detail != nullptr) {
      EXPECT_EQ(examined.error().detail, c.detail);
    }
  }
}

// A mail program that decodes the whole link before it splits it must still see one recipient.
TEST(OpenerScope, AMailAddressHoldsNothingThatChangesTheLinkOnceDecoded) {
  const char* const kMeaning =
      "the mail link holds an address with ? & = # or %, which would change the link's meaning";
  const ReasonCase cases[] = {
      {"a plain address", "mailto:soporte@velno.app", std::nullopt},
      {"plus addressing", "mailto:ana+velno@example.com", std::nullopt},
      {"an escaped plain letter", "mailto:%61na@example.com", std::nullopt},
      {"a subject with an escaped ampersand", "mailto:a@example.com?subject=Ayuda%20%26%20soporte", std::nullopt},
      {"an escaped ? that would start a blind copy", "mailto:evil%3Fbcc=attacker@example.com", UrlRefusal::mail_link,
       kMeaning},
      {"an escaped ? in lower case", "mailto:evil%3fbcc=attacker@example.com", UrlRefusal::mail_link, kMeaning},
      {"an escaped = only", "mailto:cc%3Dattacker@example.com", UrlRefusal::mail_link, kMeaning},
      {"an escaped &", "mailto:a%26cc=attacker@example.com", UrlRefusal::mail_link, kMeaning},
      {"an escaped #", "mailto:a%23x@example.com", UrlRefusal::mail_link, kMeaning},
      {"a bare #", "mailto:a#x@example.com", UrlRefusal::mail_link, kMeaning},
      {"a bare = and &", "mailto:a&cc=b@example.com", UrlRefusal::mail_link, kMeaning},
      {"an escaped % left for a second decoding", "mailto:a%253Fcc%253Db@example.com", UrlRefusal::mail_link, kMeaning},
      {"the second of two addresses", "mailto:a@example.com,evil%3Fbcc=b@example.com", UrlRefusal::mail_link, kMeaning},
      {"an escaped comma that adds a recipient", "mailto:a%2Cattacker@example.com", UrlRefusal::mail_link,
       "the mail link holds something other than plain addresses"},
  };
  expect_examined(cases);
}

TEST(OpenerScope, PhoneLinksFollowTheTelephoneNumberGrammar) {
  const char* const kShape =
      "the phone link is not a phone number: a + and digits, or digits, * and # with a phone-context, separated "
      "only by - . ( )";
  const char* const kParameters =
      "the phone link may carry only the parameters ext, isub and phone-context, each once and with its value";
  const char* const kBareHash = "the phone link holds a bare # (it starts a fragment; a # is written %23)";
  const char* const kNoContext = "the phone link's local number has no phone-context";
  const ReasonCase cases[] = {
      // Global numbers.
      {"a global number", "tel:+34600000000", std::nullopt},
      {"with visual separators", "tel:+34-(91)-600-00.00", std::nullopt},
      {"with an extension", "tel:+34600000000;ext=12", std::nullopt},
      {"with an extension in capitals", "tel:+34600000000;EXT=1-2", std::nullopt},
      {"with a subaddress", "tel:+34600000000;isub=12a.b", std::nullopt},
      {"with both", "tel:+34600000000;isub=1;ext=2", std::nullopt},
      {"a + alone", "tel:+", UrlRefusal::phone_link, kShape},
      {"separators without a digit", "tel:+-()", UrlRefusal::phone_link, kShape},
      {"a + after digits", "tel:6+0+0+", UrlRefusal::phone_link, kShape},
      {"a second +", "tel:+34+600", UrlRefusal::phone_link, kShape},
      {"* in a global number", "tel:+34*600", UrlRefusal::phone_link, kShape},
      {"a letter", "tel:+34600A", UrlRefusal::phone_link, kShape},
      {"an escaped digit", "tel:+34%36", UrlRefusal::phone_link, kShape},
      {"a global number with a context", "tel:+34600000000;phone-context=+34", UrlRefusal::phone_link,
       "the phone link's global number carries a phone-context"},
      // Local numbers.
      {"a local number with a global context", "tel:600;phone-context=+34", std::nullopt},
      {"a local number with a domain context", "tel:7042;phone-context=example.com", std::nullopt},
      {"a context domain with a final dot", "tel:7042;phone-context=example.com.", std::nullopt},
      {"a service code, # escaped", "tel:*100%23;phone-context=+34", std::nullopt},
      {"the context first, then an extension", "tel:600;phone-context=+34;ext=1", std::nullopt},
      {"a local number without its context", "tel:600", UrlRefusal::phone_link, kNoContext},
      {"a service code without its context", "tel:*100%23", UrlRefusal::phone_link, kNoContext},
      {"a bare # at the end", "tel:*100#", UrlRefusal::phone_link, kBareHash},
      {"a bare # before the context", "tel:*100#;phone-context=+34", UrlRefusal::phone_link, kBareHash},
      {"a bare # that would hide digits", "tel:600#123;phone-context=+34", UrlRefusal::phone_link, kBareHash},
      {"another escape in a local number", "tel:600%2A;phone-context=+34", UrlRefusal::phone_link, kShape},
      {"only separators", "tel:--;phone-context=+34", UrlRefusal::phone_link, kShape},
      {"an empty number", "tel:;phone-context=+34", UrlRefusal::phone_link, kShape},
      {"a context that is no name", "tel:600;phone-context=-x-", UrlRefusal::phone_link, kParameters},
      {"a context whose last label starts with a digit", "tel:600;phone-context=example.1com", UrlRefusal::phone_link,
       kParameters},
      {"a context with a letter after its +", "tel:600;phone-context=+34a", UrlRefusal::phone_link, kParameters},
      {"an empty context", "tel:600;phone-context=", UrlRefusal::phone_link, kParameters},
      // Parameters.
      {"an unknown parameter", "tel:+34600000000;tsp=example.com", UrlRefusal::phone_link, kParameters},
      {"a parameter without a value", "tel:+34600000000;ext", UrlRefusal::phone_link, kParameters},
      {"an empty extension", "tel:+34600000000;ext=", UrlRefusal::phone_link, kParameters},
      {"an extension with a letter", "tel:+34600000000;ext=1a", UrlRefusal::phone_link, kParameters},
      {"two extensions", "tel:+34600000000;ext=1;ext=2", UrlRefusal::phone_link, kParameters},
      {"two contexts", "tel:600;phone-context=+34;phone-context=+33", UrlRefusal::phone_link, kParameters},
      {"a trailing ;", "tel:+34600000000;", UrlRefusal::phone_link, kParameters},
      {"a subaddress with a ;-like escape", "tel:+34600000000;isub=1%3Bext=2", UrlRefusal::phone_link, kParameters},
      {"a subaddress with a query", "tel:+34600000000;isub=1?x=2", UrlRefusal::phone_link, kParameters},
      {"a query after the number", "tel:+34600000000?call=1", UrlRefusal::phone_link, kShape},
      {"a path", "tel:+34600000000/x", UrlRefusal::phone_link, kShape},
      {"a literal space", "tel:+34 600", UrlRefusal::hidden_characters},
  };
  expect_examined(cases);
}

// International names stay refused, in both forms, and the person is told so by this reason.
TEST(OpenerScope, InternationalHostNamesAreRefusedAsPossibleLookAlikes) {
  const ReasonCase cases[] = {
      {"a German name", "https://b\u00fccher.de/", UrlRefusal::international_host},
      {"its ASCII form", "https://xn--bcher-kva.de/", UrlRefusal::international_host},
      {"its ASCII form in capitals", "http://XN--BCHER-KVA.de/", UrlRefusal::international_host},
      {"a Cyrillic look-alike", "https://\u0430pple.com/", UrlRefusal::international_host},
      {"a Greek look-alike with a port", "https://examp\u03bfle.com:8443/", UrlRefusal::international_host},
      {"an international top-level label", "http://example.xn--p1ai/", UrlRefusal::international_host},
      {"a Spanish name", "https://espa\u00f1a.es/", UrlRefusal::international_host},
      {"an ASCII host with accents in its path", "https://example.com/canci\u00f3n", std::nullopt},
      {"xn inside a label", "https://xnx--a.example.com/", std::nullopt},
      // The other reasons a person can be told.
      {"user and password", "https://user:pw@example.com/", UrlRefusal::credentials},
      {"a scheme outside the scope", "file:///etc/passwd", UrlRefusal::scheme_not_allowed},
      {"no scheme", "/usr/bin/xterm", UrlRefusal::malformed},
      {"a port that is not a number", "https://example.com:80a/", UrlRefusal::malformed},
      {"an invisible override", "https://example.com/\u202Efdp.exe", UrlRefusal::hidden_characters},
      {"too long", "https://example.com/" + std::string(2100, 'a'), UrlRefusal::too_long},
      {"an attachment", "mailto:a@example.com?attach=/etc/passwd", UrlRefusal::mail_link},
  };
  expect_examined(cases);
}

TEST(OpenerScope, TheAllowedSchemesAreTheCallersData) {
  OpenerScope scope;
  scope.url_schemes = {"https", "tel"};
  EXPECT_TRUE(check_url("tel:+34600000000", scope).has_value());
  EXPECT_FALSE(check_url("http://example.com", scope).has_value());
}

TEST(OpenerScope, RefusalsNeverQuoteTheUrl) {
  const OpenerScope scope;
  for (const std::string url : {"https://example.com/?token=SECRET value", "ftp://user:SECRET@host/"}) {
    SCOPED_TRACE(url);
    const auto checked = check_url(url, scope);
    ASSERT_FALSE(checked.has_value());
    EXPECT_THAT(fmt_app_error(checked.error()), Not(HasSubstr("SECRET")));
  }
}

TEST(OpenerScope, FolderMatchesARootOrWhatLiesBelowAReachingRootByWholeComponents) {
  // An absolute path starts at a drive on Windows.
#ifdef _WIN32
  const std::string drive = "C:";
#else
  const std::string drive;
#endif
  const FolderScope scope[] = {{drive + "/data/Velno", Reach::with_descendants},
                               {drive + "/data/Velno-Dev", Reach::folder_only}};
  struct Case {
    const char* name;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"the root", "/data/Velno", true},
      {"the root with a trailing slash", "/data/Velno/", true},
      {"below the root", "/data/Velno/users/abc", true},
      {"a sibling sharing the root's prefix", "/data/Velno-Devil", false},
      {"a sibling extending the root's name", "/data/Velnox/users", false},
      {"a folder-only root", "/data/Velno-Dev", true},
      {"below a folder-only root", "/data/Velno-Dev/logs", false},
      {"the parent", "/data", false},
      {"the file-system root", "/", false},
      {"an unresolved .. escape", "/data/Velno/../../etc", false},
      {"an unresolved .. that stays inside", "/data/Velno/users/..", false},
      {"an unresolved . component", "/data/Velno/./users", false},
      {"a relative path", "data/Velno", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = c.folder[0] == '/' ? drive + c.folder : c.folder;
    EXPECT_EQ(folder_in_scope(folder, scope), c.inside);
  }
}

// A scope over real folders: symlinks and ".." are resolved before the check.
class OpenerFolderScope : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_data() / "users" / "u1");
    fs::create_directories(base() / "appdata" / "Velno-Devil");
    fs::create_directories(base() / "appdata" / "Velno-Dev" / "logs");
    fs::create_directories(base() / "outside");
    if (testing::kSymlinks) {
      fs::create_directory_symlink(base() / "outside", app_data() / "escape");
      fs::create_directory_symlink(app_data() / "users", base() / "link-in");
    }
    testing::write_file(app_data() / "settings.json", "{}");
    scope_.folders = {{app_data(), Reach::with_descendants},
                      {base() / "appdata" / "Velno-Dev", Reach::with_descendants}};
  }
  fs::path base() const { return fs::canonical(temp_.path()); }
  fs::path app_data() const { return temp_.path() / "appdata" / "Velno"; }

  testing::TempFolder temp_;
  OpenerScope scope_;
};

// `folder`, a NUL, then `tail`.
fs::path with_nul(const fs::path& folder, std::string_view tail) {
  fs::path::string_type text = folder.native();
  text.push_back(fs::path::value_type{0});
  for (const char c : tail) text.push_back(static_cast<fs::path::value_type>(c));
  return fs::path{text};
}

TEST_F(OpenerFolderScope, ResolvesTheFolderBeforeCheckingIt) {
  struct Case {
    const char* name;
    fs::path folder;
    std::optional<fs::path> resolved;  // nullopt: refused
    ErrorKind refusal = ErrorKind::config;
  };
  std::vector<Case> cases = {
      {"the application-data folder", app_data(), base() / "appdata" / "Velno"},
      {"an account folder", app_data() / "users" / "u1", base() / "appdata" / "Velno" / "users" / "u1"},
      {"a .. escape to an existing folder", app_data() / ".." / ".." / "outside", std::nullopt},
      {"a .. that stays inside", app_data() / "users" / "..", base() / "appdata" / "Velno"},
      {"a sibling sharing the prefix", base() / "appdata" / "Velno-Devil", std::nullopt},
      {"the development folder", base() / "appdata" / "Velno-Dev", base() / "appdata" / "Velno-Dev"},
      {"below the development folder", base() / "appdata" / "Velno-Dev" / "logs",
       base() / "appdata" / "Velno-Dev" / "logs"},
      {"the parent of both", base() / "appdata", std::nullopt},
      {"a file inside the scope", app_data() / "settings.json", std::nullopt},
      {"a missing folder", app_data() / "missing", std::nullopt, ErrorKind::io},
      {"a relative path", "appdata/Velno", std::nullopt},
      // The system calls would stop at the NUL and open the folder before it.
      {"a NUL inside", with_nul(app_data(), "/etc"), std::nullopt},
      {"a NUL at the end", with_nul(app_data(), ""), std::nullopt},
  };
  if (testing::kSymlinks) {
    cases.push_back({"a symlink inside pointing out", app_data() / "escape", std::nullopt});
    cases.push_back({"a symlink outside pointing in", base() / "link-in", base() / "appdata" / "Velno" / "users"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resolved = resolve_folder_in_scope(c.folder, scope_);
    if (c.resolved) {
      ASSERT_TRUE(resolved.has_value()) << fmt_app_error(resolved.error());
      EXPECT_EQ(*resolved, *c.resolved);
    } else {
      ASSERT_FALSE(resolved.has_value()) << *resolved;
      EXPECT_EQ(resolved.error().kind(), c.refusal) << fmt_app_error(resolved.error());
    }
  }
}

TEST_F(OpenerFolderScope, ARootBehindASymlinkAdmitsItsRealFolder) {
  VELNO_SKIP_WITHOUT_SYMLINKS();
  fs::create_directory_symlink(base() / "appdata", base() / "alias");
  OpenerScope scope;
  scope.folders = {{base() / "alias" / "Velno", Reach::with_descendants}};
  const auto resolved = resolve_folder_in_scope(app_data() / "users", scope);
  ASSERT_TRUE(resolved.has_value()) << fmt_app_error(resolved.error());
  EXPECT_EQ(*resolved, base() / "appdata" / "Velno" / "users");
}

}  // namespace
}  // namespace velno::platform
