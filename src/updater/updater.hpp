// The updater service: checks the release manifest, downloads the package of this platform
// into a private folder while hashing it, verifies it against the built-in key and only then
// hands it to the install port. One download-and-install at a time. The manifest's fetch has a
// deadline and the package's a floor under its rate, so a release server that drips or stalls
// ends them with an error. The host commands that call it live in host/update_process_commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "updater/minisign.hpp"

namespace velno::platform {
class UpdateInstaller;
}

namespace velno::updater {

struct UpdaterOptions {
  std::string endpoint;         // the release manifest, https
  std::string pubkey;           // Base64 minisign public-key file; empty: not configured
  std::string_view root_pem;    // the only certificates the servers may chain to; must outlive the updater
  std::string current_version;  // "major.minor.patch" of the running application
  std::string platform = "linux-x86_64";
  std::filesystem::path download_parent;  // where the private download folder goes; empty: the system's temp folder
  std::uint64_t max_manifest_bytes = std::uint64_t{1} << 20;
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;
  /// The manifest is a few kilobytes: its whole fetch, redirects included, must end within this.
  std::chrono::milliseconds manifest_deadline{60'000};
  /// The package's floor: at least `package_floor_bytes` in every `package_floor_period`
  /// (8 KiB/s; the 512 MiB limit then takes at most about 18 hours, a usual package minutes).
  std::uint64_t package_floor_bytes = std::uint64_t{256} << 10;
  std::chrono::milliseconds package_floor_period{30'000};
};

/// What a check answers when a newer version exists.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

struct DownloadEvent {
  enum class Kind : std::uint8_t { started, progress, finished };
  Kind kind = Kind::started;
  std::optional<std::uint64_t> content_length;  // started
  std::uint64_t chunk_length = 0;               // progress

  static DownloadEvent started(std::optional<std::uint64_t> length) { return {Kind::started, length, 0}; }
  static DownloadEvent progress(std::uint64_t chunk) { return {Kind::progress, std::nullopt, chunk}; }
  static DownloadEvent finished() { return {Kind::finished, std::nullopt, 0}; }
  friend bool operator==(const DownloadEvent&, const DownloadEvent&) = default;
};

struct UpdateError {
  enum class Kind : std::uint8_t {
    not_configured,  // no key (or no usable endpoint) built in
    busy,            // another download-and-install runs
    network,         // a fetch failed, a status or a redirect we do not follow
    manifest,        // unreadable, too large, no package for this platform
    no_update,       // download_and_install found no newer version
    download,        // the package could not be stored, is too large or arrived incomplete
    signature,       // the package or its signature failed a check
    install,         // the install port refused
  };
  Kind kind;
  std::string message;  // English, shown to the page as it is
};

template <class T>
using UpdateResult = tl::expected<T, UpdateError>;

/// Called on the downloading thread for each step of a download.
using DownloadObserver = std::function<void(const DownloadEvent&)>;

class Updater {
 public:
  /// `installer` must outlive the updater.
  Updater(UpdaterOptions options, platform::UpdateInstaller& installer);

  bool is_configured() const { return key_.has_value(); }

  /// The newer version the manifest names, or nullopt when it names this version or an older
  /// one. Blocks on the network; any thread.
  UpdateResult<std::optional<UpdateInfo>> check();

  /// Fetches the manifest again, downloads the newer version's package (events to
  /// `on_event`), verifies it and installs it. Blocks; any thread. A second call while one runs
  /// fails at once with `busy`. Nothing stays on disk when it returns.
  UpdateResult<void> download_and_install(const DownloadObserver& on_event);

  /// Removes the folder of the download under way, for an exit that ends the process without
  /// waiting for it; the download then fails. Any thread.
  void discard_download();
  /// Removes the download folders that ended processes of this user left in the download
  /// parent (a kill, a crash): never one that a running download holds, nor another user's.
  /// How many. Blocks on the file system; any thread.
  std::size_t remove_abandoned_downloads() const;

 private:
  struct Fetched;
  UpdateResult<Fetched> fetch_newer();
  UpdateResult<void> download_verify_install(const Fetched& fetched, const DownloadObserver& on_event);

  UpdaterOptions options_;
  platform::UpdateInstaller& installer_;
  std::optional<PublicKey> key_;
  std::string not_configured_;  // why, when key_ is empty
  std::atomic<bool> installing_{false};
  std::mutex download_mutex_;
  std::filesystem::path download_folder_;  // of the download under way; guarded by download_mutex_
};

/// The JSON the host commands answer and send: null or {version, currentVersion, date, body};
/// {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress","data":{"chunkLength":n}},
/// {"event":"Finished"}.
std::string update_info_json(const std::optional<UpdateInfo>& info);
std::string download_event_json(const DownloadEvent& event);

}  // namespace velno::updater
