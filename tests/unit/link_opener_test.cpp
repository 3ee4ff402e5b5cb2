// Links not opened are told to the person: refused ones with their reason, before the desktop
// sees them, and those no program could open; opened links and folders say nothing.
#include "link_opener.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/app_fixture.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/temp_folder.hpp"

namespace velno {
namespace {

using platform::UrlRefusal;
using Shown = testing::FakeNotifier::Shown;

// The desktop's opener: records what reaches it and can fail to launch.
class RecordingOpener final : public platform::Opener {
 public:
  // Each URL is recorded before any failure is returned, so a launch that fails still shows up in
  // urls. An empty urls therefore proves that LinkOpener stopped the link before calling the
  // desktop.
  Result<void> open_url(std::string_view url) override {
    urls.emplace_back(url);
    if (launch_error) return fail(*launch_error);
    return {};
  }
  // Works like open_url for folders: the path is recorded first, then folder_error is returned if
  // one is set.
  Result<void> open_folder(const std::filesystem::path& folder) override {
    folders.push_back(folder);
    if (folder_error) return fail(*folder_error);
    return {};
  }
  std::vector<std::string> urls;
  std::vector<std::filesystem::path> folders;
  // Left empty, each open call succeeds. A test sets one of these to make the desktop fail with
  // that exact AppError.
  std::optional<AppError> launch_error;
  std::optional<AppError> folder_error;
};

// Members are built in declaration order, so fixture_ and desktop_ exist before opener_ takes
// references to them. Moving opener_ above them would hand it objects that are not yet
// constructed.
class LinkOpenerTest : public ::testing::Test {
 protected:
  testing::AppFixture fixture_;
  RecordingOpener desktop_;
  LinkOpener opener_{desktop_, fixture_.app, platform::OpenerScope{}};
};

TEST_F(LinkOpenerTest, ARefusedLinkIsToldWithItsReasonAndNeverReachesTheDesktop) {
  struct Case {
    const char* name;
    const char* url;
    const char* body;
  };
  // The Unicode host and its xn-- form must give the same text, so the refusal cannot be avoided
  // by writing the host in either form.
  const Case cases[] = {
      {"an international name", "https://b\u00fccher.de/",
       "No se abrió el enlace: el nombre del sitio usa caracteres internacionales, que pueden imitar el de otro "
       "sitio."},
      {"its ASCII form", "https://xn--bcher-kva.de/",
       "No se abrió el enlace: el nombre del sitio usa caracteres internacionales, que pueden imitar el de otro "
       "sitio."},
      {"a blind copy hidden in an address", "mailto:evil%3Fbcc=attacker@example.com",
       "No se abrió el enlace: el enlace de correo lleva algo más que direcciones, asunto y mensaje, y podría añadir "
       "destinatarios."},
      {"a phone number that is none", "tel:6+0+0+",
       "No se abrió el enlace: el número de teléfono no tiene una forma válida."},
      {"a scheme outside the scope", "file:///etc/passwd",
       "No se abrió el enlace: Velno solo abre enlaces web, de correo y de teléfono."},
      {"a user name", "https://user@example.com/",
       "No se abrió el enlace: lleva un usuario o una contraseña delante del sitio."},
  };
  // Each case builds its own fixture and LinkOpener, so its notifier holds exactly one notice. All
  // cases share desktop_, so the single check after the loop covers all six URLs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppFixture fixture;  // a notifier of its own per case
    LinkOpener opener{desktop_, fixture.app, platform::OpenerScope{}};
    const auto opened = opener.open_url(c.url);
    ASSERT_FALSE(opened.has_value());
    // Every refusal comes back as ErrorKind::config, whatever the reason.
    EXPECT_EQ(opened.error().kind(), ErrorKind::config);
    EXPECT_EQ(fixture.notifier.shown(), (std::vector<Shown>{{"Velno", c.body}}));
  }
  EXPECT_TRUE(desktop_.urls.empty());
}

TEST_F(LinkOpenerTest, TheRefusalIsLoggedInEnglishWithoutTheLink) {
  testing::LogCapture log;
  // The token in the query must not appear anywhere. The error text and the WARN line carry only
  // the English detail, never the URL.
  const auto opened = opener_.open_url("https://xn--bcher-kva.de/?token=SECRET");
  ASSERT_FALSE(opened.has_value());
  const std::string detail =
      "opener: the URL's host holds an encoded international label (xn--), the ASCII form of a possible look-alike "
      "host";
  // fmt_app_error puts "invalid configuration: " before the detail for config errors, and the log
  // line reuses that same formatted text.
  EXPECT_EQ(fmt_app_error(opened.error()), "invalid configuration: " + detail);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"WARN velno_lib: open URL refused error=invalid configuration: " + detail}));
}

TEST(RefusedLinkNotice, EveryReasonHasItsOwnSpanishText) {
  // Lists eight reasons. Together with the desktop-failure notice, the set must end up holding
  // nine different strings.
  const UrlRefusal reasons[] = {UrlRefusal::too_long,          UrlRefusal::malformed,   UrlRefusal::scheme_not_allowed,
                                UrlRefusal::hidden_characters, UrlRefusal::credentials, UrlRefusal::international_host,
                                UrlRefusal::mail_link,         UrlRefusal::phone_link};
  std::set<std::string> texts;
  for (const auto reason : reasons) {
    const std::string text = refused_link_notice(reason);
    EXPECT_TRUE(text.starts_with("No se abrió el enlace: ")) << text;
    EXPECT_TRUE(text.ends_with(".")) << text;
    texts.insert(text);
  }
  // A duplicate text would collapse in the set and make the size check fail, so no two reasons may
  // share wording.
  texts.insert(unopened_link_notice());
  EXPECT_EQ(texts.size(), std::size(reasons) + 1) << "each reason reads differently";
}

TEST_F(LinkOpenerTest, AnAllowedLinkGoesToTheDesktopAndSaysNothing) {
  // A tel link with ext or phone-context and a mailto link with a subject are all allowed. They
  // reach the desktop unchanged and in call order.
  for (const char* url : {"https://releases.velno.app/latest", "tel:+34600000000;ext=12", "tel:600;phone-context=+34",
                          "mailto:soporte@velno.app?subject=Ayuda"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(opener_.open_url(url).has_value());
  }
  EXPECT_EQ(desktop_.urls,
            (std::vector<std::string>{"https://releases.velno.app/latest", "tel:+34600000000;ext=12",
                                      "tel:600;phone-context=+34", "mailto:soporte@velno.app?subject=Ayuda"}));
  EXPECT_TRUE(fixture_.notifier.shown().empty());
}

TEST_F(LinkOpenerTest, ALinkNoProgramCouldOpenIsToldToo) {
  // The link passes every check, so the failure can only come from the desktop launch.
  desktop_.launch_error = AppError::io_text("open in the default handler: no application for tel");
  const auto opened = opener_.open_url("tel:+34600000000");
  ASSERT_FALSE(opened.has_value());
  // The desktop's error comes back as it is and is not turned into a config error. Only the notice
  // to the person changes.
  EXPECT_EQ(opened.error(), *desktop_.launch_error) << "the caller gets the desktop's own error";
  EXPECT_EQ(fixture_.notifier.shown(),
            (std::vector<Shown>{{"Velno", "No se abrió el enlace: ningún programa del sistema pudo abrirlo."}}));
}

TEST_F(LinkOpenerTest, ANotificationServiceThatRefusesLeavesTheRefusalAsItWas) {
  testing::LogCapture log;
  // If the notifier refuses, the refusal is still returned as config and nothing reaches the
  // desktop. The failed notice is only logged, under the commands target.
  fixture_.notifier.refuse("notifications are off");
  const auto opened = opener_.open_url("https://\u0430pple.com/");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), ErrorKind::config);
  EXPECT_TRUE(log.contains("WARN velno_lib::commands: failed to show notification error=notifications are off"))
      << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(desktop_.urls.empty());
}

TEST_F(LinkOpenerTest, AFolderNotOpenedIsToldWithItsReason) {
  testing::TempFolder temp;
  const std::string there = temp.path().string();
  const std::string gone = (temp.path() / "gone").string();
  struct Case {
    const char* name;
    std::string folder;
    AppError error;
    const char* body;
    std::vector<std::string> log;
  };
  // I/O failures are logged with the "I/O error: " prefix. The config-kind scope refusal expects
  // an empty log from LinkOpener.
  const Case cases[] = {
      {"no program opens folders",
       there,
       AppError::io_text("open in the default handler: No application is registered"),
       "No se abrió la carpeta: ningún programa del sistema pudo abrirla.",
       {"WARN velno_lib: open folder failed error=I/O error: open in the default handler: No application is "
        "registered"}},
      {"a folder that is gone",
       gone,
       AppError::io_text("No such file or directory (os error 2)"),
       "No se abrió la carpeta: ya no está en tu equipo.",
       {"WARN velno_lib: open folder failed error=I/O error: No such file or directory (os error 2)"}},
      // The desktop's opener logs its own refusals.
      {"a folder outside the scope",
       there,
       AppError::config("opener: the folder is outside the opener scope"),
       "No se abrió la carpeta: Velno solo abre sus propias carpetas.",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppFixture fixture;
    testing::LogCapture log;
    // A fresh RecordingOpener is needed for each case because each case sets a different
    // folder_error.
    RecordingOpener desktop;
    desktop.folder_error = c.error;
    LinkOpener opener{desktop, fixture.app, platform::OpenerScope{}};
    const auto opened = opener.open_folder(c.folder);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), c.error) << "the caller gets the desktop's own error";
    EXPECT_EQ(fixture.notifier.shown(), (std::vector<Shown>{{"Velno", c.body}}));
    EXPECT_EQ(log.lines(), c.log);
  }
}

TEST_F(LinkOpenerTest, FoldersPassThroughWithoutANotice) {
  // With no folder_error set, the path reaches the desktop as given and no notice is shown.
  EXPECT_TRUE(opener_.open_folder("/data/Velno").has_value());
  EXPECT_EQ(desktop_.folders, (std::vector<std::filesystem::path>{"/data/Velno"}));
  EXPECT_TRUE(fixture_.notifier.shown().empty());
}

}  // namespace
}  // namespace velno
