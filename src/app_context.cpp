#include "app_context.hpp"

#include <array>
#include <charconv>
#include <iterator>
#include <stdexcept>

namespace velno {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kVersion = VELNO_VERSION;
// The service's default base URL, an https origin; a setting of the build.
constexpr std::string_view kServiceOrigin = VELNO_API_BASE;

constexpr std::array<WindowSpec, 1> kWindows{{
    {.label = "main",
     .url = "index.html",
     .title = "Velno",
     .width = 980,
     .height = 660,
     .min_width = 720,
     .min_height = 480,
     .visible = false,
     .decorations = false},
}};

constexpr std::array kBundleIcons{"icons/32x32.png"sv, "icons/128x128.png"sv, "icons/128x128@2x.png"sv,
                                  "icons/icon.png"sv,  "icons/icon.icns"sv,   "icons/icon.ico"sv};
constexpr std::array kUpdateEndpoints{std::string_view{VELNO_UPDATE_ENDPOINT}};
constexpr std::array kAuthors{"Velno"sv};

constexpr std::array kCapabilityWindows{"main"sv};
// Only what the host serves: a granted name without a handler would only answer "not
// available", and a grant that runs ahead of the handlers is the first thing to go wrong when
// one is added. The host-command tests check this list against the registered handlers.
constexpr std::array kCapabilityPermissions{// opener
                                            "opener:open_path"sv, "opener:open_url"sv,
                                            // os
                                            "os:platform"sv,
                                            // process
                                            "process:exit"sv, "process:restart"sv,
                                            // updater
                                            "updater:check"sv, "updater:download_and_install"sv,
                                            // window
                                            "window:close"sv, "window:is_maximized"sv, "window:minimize"sv,
                                            "window:start_dragging"sv, "window:start_resize_dragging"sv,
                                            "window:toggle_maximize"sv};

constexpr std::array kOpenerPaths{"$APPDATA/Velno"sv, "$APPDATA/Velno/**"sv, "$APPDATA/Velno-Dev"sv,
                                  "$APPDATA/Velno-Dev/**"sv};
constexpr std::array kOpenerUrls{"mailto:*"sv, "tel:*"sv, "http://*"sv, "https://*"sv};

Result<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) {
    return fail(AppError::unexpected("not a version number: \"" + std::string{text} + "\""));
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return fail(AppError::unexpected("not a version number: \"" + std::string{text} + "\""));
  }
  return value;
}

// "http://host:port/" with a port in 1..65535.
bool is_local_http_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  url.remove_prefix(kScheme.size());
  const std::size_t slash = url.find('/');
  const std::string_view authority = url.substr(0, slash);
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  unsigned port = 0;
  const std::string_view port_text = authority.substr(colon + 1);
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  return ec == std::errc{} && end == port_text.data() + port_text.size() && port >= 1 && port <= 65535;
}

// The brand mark at 32 px, drawn by icons/make_icons.py from the same vector as the installed
// icons (hand-tuned at this size).
constexpr std::uint8_t kIconPixels[] = {
#include "app_icon_pixels.inc"
};
static_assert(sizeof(kIconPixels) == 32 * 32 * 4);

platform::RgbaImage draw_default_icon() {
  return platform::RgbaImage{32, 32, std::vector<std::uint8_t>(std::begin(kIconPixels), std::end(kIconPixels))};
}

void append_sources(std::string& out, std::span<const std::string_view> sources) {
  for (const auto source : sources) {
    out += ' ';
    out += source;
  }
}

}  // namespace

OpenerScope compiled_opener_scope() { return OpenerScope{.paths = kOpenerPaths, .urls = kOpenerUrls}; }

const WindowSpec* AppContext::window(std::string_view label) const {
  for (const auto& spec : config.windows) {
    if (spec.label == label) return &spec;
  }
  return nullptr;
}

Result<SemanticVersion> parse_version(std::string_view text) {
  SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  std::string_view rest = text;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return fail(AppError::unexpected("not a version: \"" + std::string{text} + "\""));
    }
    auto number = parse_number(rest.substr(0, dot));
    if (!number) return fail(AppError::unexpected("not a version: \"" + std::string{text} + "\""));
    *parts[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return version;
}

AppContext build_app_context(const assets::AssetTable& assets) {
  auto version = parse_version(kVersion);
  if (!version) throw std::runtime_error{"the compiled-in version does not parse: " + fmt_app_error(version.error())};
  constexpr std::string_view kDevUrl = "http://localhost:1420/";
  if (!is_local_http_url(kDevUrl)) throw std::runtime_error{"the compiled-in development URL does not parse"};

  AppContext context;
  context.config = AppConfig{
      .product_name = "Velno",
      .version = kVersion,
      .identifier = kAppIdentifier,
      .windows = kWindows,
      .dev_url = kDevUrl,
      .frontend_dist = "../dist",
      .bundle_icons = kBundleIcons,
      .updater =
          UpdaterConfig{
              .endpoints = kUpdateEndpoints, .pubkey = VELNO_UPDATE_PUBKEY, .release_page = VELNO_RELEASE_PAGE},
  };
  context.assets = &assets;
  context.default_icon = draw_default_icon();
  context.package = PackageInfo{
      .name = "Velno",
      .version = *version,
      .authors = kAuthors,
      .description = "Velno — app de dictado por voz para profesionales hispanohablantes (Windows y Linux)",
      .crate_name = "velno",
  };
  context.capability = WindowCapability{
      .identifier = "default",
      .windows = kCapabilityWindows,
      .local_pages_only = true,
      .permissions = kCapabilityPermissions,
  };
  context.opener_scope = compiled_opener_scope();
  return context;
}

std::string content_security_policy(const assets::CspHashes& hashes, std::string_view page) {
  // The host has no IPC or asset origin of its own (calls travel through the web view's
  // message handler, files through the page scheme), so only the scheme sources remain.
  std::string policy = "default-src 'self'; connect-src 'self' ipc: ";
  policy += kServiceOrigin;
  policy += "; img-src 'self' asset: data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'";
  append_sources(policy, hashes.global);
  append_sources(policy, hashes.for_page(page));
  policy += "; font-src 'self' data:";
  return policy;
}

}  // namespace velno
