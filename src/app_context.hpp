// The compiled-in application context: identity, the main window's definition, the pages'
// content-security policy, the window capability and opener scope, the updater's settings,
// the default window icon and the embedded page files. Built once at start-up on its own
// thread, then read-only and shared by every thread without locking.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "assets.hpp"
#include "platform/window_host.hpp"

namespace velno {

/// The application identifier; the single-instance names are built from it.
inline constexpr std::string_view kAppIdentifier = "com.velno.app";

/// The host's window definition; values not listed keep the host's defaults.
struct WindowSpec {
  std::string_view label;
  std::string_view url;  // the embedded page, relative to the pages' root
  std::string_view title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool center = false;
  bool skip_taskbar = false;
};

struct UpdaterConfig {
  std::span<const std::string_view> endpoints;  // the release manifest, HTTPS
  std::string_view pubkey;                      // minisign public key file, Base64; empty: none built in
  std::string_view release_page;                // the public page of the latest release, https
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::span<const WindowSpec> windows;
  std::string_view dev_url;  // development builds only; release builds never load it
  std::string_view frontend_dist;
  std::span<const std::string_view> bundle_icons;
  UpdaterConfig updater;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
  std::string_view name;
  SemanticVersion version;
  std::span<const std::string_view> authors;
  std::string_view description;
  std::string_view crate_name;
};

/// The grant of the host's own commands ("area:command") to the windows it names, for local
/// pages only. The application's commands are not subject to it.
struct WindowCapability {
  std::string_view identifier;
  std::span<const std::string_view> windows;
  bool local_pages_only = true;
  std::span<const std::string_view> permissions;
};

/// Allow lists of the opener: folder patterns ("$APPDATA" is the application-data base
/// folder, "**" matches everything below) and URL patterns ("https://*").
struct OpenerScope {
  std::span<const std::string_view> paths;
  std::span<const std::string_view> urls;
};

struct AppContext {
  AppConfig config;
  const assets::AssetTable* assets = nullptr;
  platform::RgbaImage default_icon;
  PackageInfo package;
  WindowCapability capability;
  OpenerScope opener_scope;

  /// The window definition with this label, or nullptr.
  const WindowSpec* window(std::string_view label) const;
};

/// The opener's allow lists as compiled in (also the context's opener_scope); start-up hands
/// them to the opener before the context exists.
OpenerScope compiled_opener_scope();

/// Builds the context around `assets`, which must outlive it. Throws std::runtime_error when
/// a compiled-in value does not parse (the version, the development URL).
AppContext build_app_context(const assets::AssetTable& assets);

/// The policy served with `page` ("/index.html"): six directives, with the global hashes and
/// the page's own added to script-src.
std::string content_security_policy(const assets::CspHashes& hashes, std::string_view page);

/// "major.minor.patch" of decimal numbers without leading zeros (no pre-release part).
Result<SemanticVersion> parse_version(std::string_view text);

}  // namespace velno
