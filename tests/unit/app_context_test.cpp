/*
 * Tests the built-in application context: the Content Security Policy for each page, the main
 * window definition, the generated default icon, the opener scope and version parsing.
 * content_security_policy joins the table's global script hashes with those listed for the page
 * being served. build_app_context is given an empty asset table, so the window, icon and scope
 * values are produced without any embedded files.
 */
#include "app_context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velno {
namespace {

using namespace std::string_view_literals;

constexpr std::array kGlobal{"'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"sv,
                             "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='"sv};
constexpr std::array kIndex{"'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC='"sv};
// Two global hashes, plus one hash listed for /index.html. /popup.html is listed with none.
constexpr std::array kPages{assets::PageHashes{"/index.html", kIndex}, assets::PageHashes{"/popup.html", {}}};
const assets::CspHashes kHashes{kGlobal, kPages};

TEST(ContentSecurityPolicy, SixDirectivesWithTheGlobalAndThePagesHashes) {
  // The directive order is fixed. script-src lists 'self', then the global hashes in table order,
  // then the page's own hashes. VELNO_API_BASE is a string macro spliced into connect-src.
  EXPECT_EQ(content_security_policy(kHashes, "/index.html"),
            "default-src 'self'; connect-src 'self' ipc: " VELNO_API_BASE
            "; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'"
            " 'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"
            " 'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='"
            " 'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC='"
            "; font-src 'self' data:");
}

TEST(ContentSecurityPolicy, OtherPagesGetOnlyTheGlobalHashes) {
  // A page listed with no hashes and a page not listed at all both get only the global hashes.
  for (const auto page : {"/popup.html"sv, "/assets/main-AbCd1234.js"sv}) {
    SCOPED_TRACE(std::string{page});
    const std::string policy = content_security_policy(kHashes, page);
    EXPECT_THAT(policy, ::testing::HasSubstr("script-src 'self' 'sha256-AAAA"));
    EXPECT_THAT(policy, ::testing::Not(::testing::HasSubstr("CCCC")));
  }
}

TEST(AppContext, MainWindowDefinitionAndIdentity) {
  const assets::AssetTable empty{};
  const AppContext context = build_app_context(empty);
  EXPECT_EQ(context.config.identifier, "com.velno.app");
  EXPECT_EQ(context.config.version, "0.0.2");
  // package.version is the parsed form of the config version string.
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 0, 2}));

  const WindowSpec* main = context.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Velno");
  EXPECT_EQ(std::pair(main->width, main->height), std::pair(980, 660));
  EXPECT_EQ(std::pair(main->min_width, main->min_height), std::pair(720, 480));
  EXPECT_FALSE(main->visible) << "start-up shows it, unless --minimized";
  EXPECT_FALSE(main->decorations);
  EXPECT_TRUE(main->resizable);
  EXPECT_EQ(context.window("popup"), nullptr) << "the popup window is created by code";
}

TEST(AppContext, DefaultIconIsTheBrandMarkAt32Pixels) {
  const assets::AssetTable empty{};
  const AppContext context = build_app_context(empty);
  const auto& icon = context.default_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32×32 RGBA is 32*32*4 = 4096 bytes. at() indexes row by row with four bytes per pixel, so
  // pixel (31,31) starts at byte 4092 and [3] is its alpha.
  ASSERT_EQ(icon.pixels.size(), 4096u);
  const auto at = [&icon](std::size_t x, std::size_t y) { return &icon.pixels[(y * 32 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0) << "top-left corner is outside the squircle";
  EXPECT_EQ(at(31, 31)[3], 0) << "bottom-right corner is outside the squircle";
  // The brand mark: an opaque olive field (green above red above blue) with a cream letter.
  for (const auto& [x, y] : {std::pair{3u, 16u}, {16u, 3u}, {28u, 28u}}) {
    // The sampled points near the edges must be opaque, with green above red above blue and green
    // under 140.
    const std::uint8_t* p = at(x, y);
    EXPECT_EQ(p[3], 255) << x << "," << y;
    EXPECT_GT(p[1], p[0]) << x << "," << y;
    EXPECT_GT(p[0], p[2]) << x << "," << y;
    EXPECT_LT(p[1], 140) << x << "," << y;
  }
  // Scans the central 20×16 block for near-white pixels. More than 30 of them shows that a light
  // letter is drawn over the field.
  int cream = 0;
  for (std::size_t y = 8; y < 24; ++y) {
    for (std::size_t x = 6; x < 26; ++x) {
      const std::uint8_t* p = at(x, y);
      if (p[0] > 220 && p[1] > 215 && p[2] > 200) ++cream;
    }
  }
  EXPECT_GT(cream, 30) << "the letter is drawn in cream";
}

TEST(AppContext, OpenerScopeAdmitsTheApplicationFolders) {
  const assets::AssetTable empty{};
  const AppContext context = build_app_context(empty);
  // The application folder and its -Dev variant are both admitted, each as itself and with ** for
  // everything below it.
  EXPECT_THAT(context.opener_scope.paths, ::testing::ElementsAre("$APPDATA/Velno", "$APPDATA/Velno/**",
                                                                 "$APPDATA/Velno-Dev", "$APPDATA/Velno-Dev/**"));
  EXPECT_THAT(context.opener_scope.urls, ::testing::ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));
  EXPECT_THAT(context.capability.windows, ::testing::ElementsAre("main"));
}

TEST(ParseVersion, Forms) {
  struct Case {
    const char* text;
    std::optional<SemanticVersion> want;
  };
  // Exactly three dot-separated decimal parts are accepted. Leading zeros, empty parts,
  // non-digits, extra parts and suffixes such as -beta all fail.
  const Case cases[] = {
      {"0.0.2", SemanticVersion{0, 0, 2}},
      {"10.20.30", SemanticVersion{10, 20, 30}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1..3", std::nullopt},
      {"", std::nullopt},
      {"1.2.3-beta", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto version = parse_version(c.text);
    if (c.want) {
      ASSERT_TRUE(version);
      EXPECT_EQ(*version, *c.want);
    } else {
      EXPECT_FALSE(version);
    }
  }
}

}  // namespace
}  // namespace velno
