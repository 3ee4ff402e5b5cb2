/*
 * Checks for, downloads, verifies and installs application updates. fetch_newer fetches the
 * release manifest through a size-capped sink and parses it. check reports whether the manifest
 * names a newer version, while download_and_install, of which only one runs at a time, continues
 * into download_verify_install. That method refuses everything it can before downloading, streams
 * the package into a fresh locked private folder while StreamVerifier hashes it, verifies the
 * signature, and only then hands the file to the platform installer. download_folder_, shared
 * under download_mutex_, lets discard_download remove an unfinished download, and
 * remove_abandoned_downloads sweeps unlocked folders left by earlier runs.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "api/http.hpp"
#include "app_context.hpp"
#include "common/json.hpp"
#include "common/unique_fd.hpp"
#include "log.hpp"
#include "platform/update_installer.hpp"
#include "updater/manifest.hpp"

namespace velno::updater {

namespace {

namespace fs = std::filesystem;
using Kind = UpdateError::Kind;

constexpr std::string_view kTarget = "velno_lib::updater";

// Wraps a kind and a message as the error side of UpdateResult, so each refusal below is a single
// return.
tl::unexpected<UpdateError> refuse(Kind kind, std::string message) {
  return tl::unexpected{UpdateError{kind, std::move(message)}};
}

std::string errno_text(int err) { return std::generic_category().message(err); }

// The manifest, gathered up to its size limit.
class CappedText final : public api::BodySink {
 public:
  explicit CappedText(std::uint64_t limit) : limit_{limit} {}
  // A Content-Length above the limit stops the transfer before any body arrives. When no length is
  // announced, write enforces the limit as bytes come in.
  bool begin(long, std::optional<std::uint64_t> length) override {
    too_large_ = length && *length > limit_;
    return !too_large_;
  }
  bool write(std::string_view bytes) override {
    // The sum is checked before appending, so text_ never exceeds limit_. Hitting the cap sets
    // too_large_, which lets fetch_newer report the size rather than the send failure it causes.
    if (text_.size() + bytes.size() > limit_) {
      too_large_ = true;
      return false;
    }
    text_.append(bytes);
    return true;
  }
  bool too_large() const { return too_large_; }
  const std::string& text() const { return text_; }

 private:
  std::uint64_t limit_;
  bool too_large_ = false;
  std::string text_;
};

// The package, written to its file and hashed as it arrives.
class PackageFile final : public api::BodySink {
 public:
  // verifier and on_event are held by reference. Both must outlive this sink; in
  // download_verify_install, all three live in the same call.
  PackageFile(int fd, std::uint64_t limit, StreamVerifier& verifier, const DownloadObserver& on_event)
      : fd_{fd}, limit_{limit}, verifier_{verifier}, on_event_{on_event} {}

  // The announced length is remembered so download_verify_install can compare it with what
  // arrived. A length above the limit stops the transfer before the started event is sent.
  bool begin(long, std::optional<std::uint64_t> length) override {
    announced_ = length;
    if (length && *length > limit_) {
      stop_reason_ = "the package is larger than the limit of " + std::to_string(limit_) + " bytes";
      return false;
    }
    if (on_event_) on_event_(DownloadEvent::started(length));
    return true;
  }

  bool write(std::string_view bytes) override {
    if (received_ + bytes.size() > limit_) {
      stop_reason_ = "the package is larger than the limit of " + std::to_string(limit_) + " bytes";
      return false;
    }
    std::string_view rest = bytes;
    // ::write may store fewer bytes than asked, so the loop resumes from where it stopped. EINTR
    // retries, and a zero return is reported as EIO.
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        stop_reason_ = "cannot store the package: " + errno_text(n < 0 ? errno : EIO);
        return false;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The verifier and the progress count see a chunk only once all of it has been written, so the
    // hash covers exactly the bytes in the file.
    verifier_.update(bytes);
    received_ += bytes.size();
    if (on_event_) on_event_(DownloadEvent::progress(bytes.size()));
    return true;
  }

  const std::string& stop_reason() const { return stop_reason_; }
  std::uint64_t received() const { return received_; }
  std::optional<std::uint64_t> announced() const { return announced_; }

 private:
  int fd_;
  std::uint64_t limit_;
  StreamVerifier& verifier_;
  const DownloadObserver& on_event_;
  std::optional<std::uint64_t> announced_;
  std::uint64_t received_ = 0;
  std::string stop_reason_;
};

constexpr std::string_view kFolderPrefix = "velno-update-";

// What mkdtemp makes of "velno-update-XXXXXX": six letters or digits.
bool is_download_folder_name(std::string_view name) {
  // A name must be exactly the prefix plus six characters from the mkdtemp alphabet. For example,
  // "velno-update-a1B2c3" passes, while a five-character suffix or one containing "!" does not.
  if (name.size() != kFolderPrefix.size() + 6 || !name.starts_with(kFolderPrefix)) return false;
  return name.substr(kFolderPrefix.size())
             .find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") ==
         std::string_view::npos;
}

// Device and inode both matching mean two stats describe the same file. This confirms that a path
// still names the directory held open.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// An empty parent means the system temporary folder. Both creation and the sweep use this
// function, so they always look in the same place.
tl::expected<fs::path, std::string> download_parent_of(const fs::path& parent) {
  if (!parent.empty()) return parent;
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) return tl::unexpected{"no temporary folder: " + error.message()};
  return base;
}

// The private download folder, removed with everything in it on every way out that runs
// destructors. An exclusive flock on it, held for its life (and dropped by the kernel when the
// process ends in any way), tells a later start's sweep whether it is still in use.
class PrivateFolder {
 public:
  static tl::expected<PrivateFolder, std::string> create(const fs::path& parent) {
    auto base = download_parent_of(parent);
    if (!base) return tl::unexpected{base.error()};
    // Up to four folders are tried when open, lock or the identity check fails. A failing mkdtemp
    // ends the attempts at once.
    constexpr int kAttempts = 4;
    std::string failure;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      std::string pattern = (*base / (std::string{kFolderPrefix} + "XXXXXX")).string();
      // mkdtemp makes the folder with mode 0700.
      if (::mkdtemp(pattern.data()) == nullptr)
        return tl::unexpected{"cannot create " + pattern + ": " + errno_text(errno)};
      // O_NOFOLLOW and O_DIRECTORY make the open fail if the name now refers to a symlink or to
      // something that is not a directory.
      UniqueFd lock{::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)};
      if (lock.get() < 0) {
        failure = "cannot open " + pattern + ": " + errno_text(errno);
      } else if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        failure = "cannot lock " + pattern + ": " + errno_text(errno);
      } else {
        // Another start's sweep may have taken the folder between mkdtemp and the lock.
        struct stat opened {};
        struct stat named {};
        // lstat on the name and fstat on the descriptor must agree. Otherwise the name no longer
        // refers to the locked directory, and that attempt is abandoned.
        if (::fstat(lock.get(), &opened) == 0 && ::lstat(pattern.c_str(), &named) == 0 && same_file(opened, named)) {
          return PrivateFolder{fs::path{pattern}, std::move(lock)};
        }
        failure = pattern + " was removed as it was made";
      }
      ::rmdir(pattern.c_str());  // still empty; nothing when a sweep took it
    }
    return tl::unexpected{failure};
  }
  // The moved-from object's path is emptied, and the destructor treats an empty path as nothing to
  // remove.
  PrivateFolder(PrivateFolder&& other) noexcept
      : path_{std::exchange(other.path_, {})}, lock_{std::move(other.lock_)} {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    if (path_.empty()) return;
    std::error_code error;
    // remove_all runs in the destructor body, before the members are destroyed. The flock is
    // therefore still held during removal, and a sweep in another process skips the folder.
    fs::remove_all(path_, error);
    if (error) log::warn(kTarget, "could not remove the download folder", {log::text("reason", error.message())});
  }
  const fs::path& path() const { return path_; }

 private:
  PrivateFolder(fs::path path, UniqueFd lock) : path_{std::move(path)}, lock_{std::move(lock)} {}
  fs::path path_;
  UniqueFd lock_;  // released after the removal
};

// The last path segment of the URL when it is a plain file name (the installer may need its
// extension), else "package".
std::string file_name_of(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  path = path.substr(path.rfind('/') + 1);
  const bool plain = !path.empty() && path.size() <= 128 && path.front() != '.' &&
                     path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") ==
                         std::string_view::npos;
  return plain ? std::string{path} : std::string{"package"};
}

std::string status_text(long status) {
  // Only 3xx statuses get the note, since a redirect reaching this point is one the client
  // returned instead of following.
  if (status >= 300 && status <= 399) {
    return "HTTP " + std::to_string(status) + ", a redirect that is not followed (only https redirects are)";
  }
  return "HTTP " + std::to_string(status);
}

}  // namespace

struct Updater::Fetched {
  Manifest manifest;
};

Updater::Updater(UpdaterOptions options, platform::UpdateInstaller& installer)
    : options_{std::move(options)}, installer_{installer} {
  // Checks run in order: key present, https endpoint, key parses. The first failure leaves key_
  // empty and stores its reason in not_configured_, which check and download_and_install return as
  // a not_configured refusal.
  if (options_.pubkey.empty()) {
    not_configured_ = "the updater is not configured: this build has no update public key";
    return;
  }
  if (!is_https_url(options_.endpoint)) {
    not_configured_ = "the updater is not configured: the manifest URL is not https";
    return;
  }
  auto key = parse_public_key(options_.pubkey);
  if (!key) {
    not_configured_ = "the updater is not configured: " + key.error();
    log::warn(kTarget, "the built-in update key does not parse", {log::text("reason", key.error())});
    return;
  }
  key_ = *key;
}

UpdateResult<Updater::Fetched> Updater::fetch_newer() {
  auto current = parse_version(options_.current_version);
  // A running version that does not parse is a configuration problem, so it is refused before any
  // network use.
  if (!current) return refuse(Kind::not_configured, "the running version does not parse");

  auto client = api::HttpClient::create(api::HttpConfig{
      .version = options_.current_version, .root_pem = options_.root_pem, .deadline = options_.manifest_deadline});
  if (!client) return refuse(Kind::network, "could not create an HTTP client");
  CappedText body{options_.max_manifest_bytes};
  api::HttpRequest request;
  request.url = options_.endpoint;
  request.sink = &body;
  auto response = client->send(request);
  // The size is checked before the response is examined, because the sink stopping the transfer
  // also makes send fail, and the size is the more precise reason.
  if (body.too_large()) {
    return refuse(Kind::manifest,
                  "the release manifest is larger than " + std::to_string(options_.max_manifest_bytes) + " bytes");
  }
  if (!response) return refuse(Kind::network, "could not fetch the release manifest: " + response.error().text);
  if (response->status < 200 || response->status > 299) {
    return refuse(Kind::network, "could not fetch the release manifest: " + status_text(response->status));
  }
  auto manifest = parse_manifest(body.text());
  if (!manifest) return refuse(Kind::manifest, "the release manifest is not valid: " + manifest.error());
  Fetched fetched{std::move(*manifest)};
  // A manifest that is not newer is returned as success, so callers can tell "no update" apart
  // from a failure. Only a newer one must also carry a package for options_.platform.
  if (compare_versions(fetched.manifest.parsed_version, *current) <= 0) return fetched;
  if (!fetched.manifest.platforms.contains(options_.platform)) {
    return refuse(Kind::manifest, "the release manifest has no package for " + options_.platform);
  }
  return fetched;
}

UpdateResult<std::optional<UpdateInfo>> Updater::check() {
  if (!key_) return refuse(Kind::not_configured, not_configured_);
  auto fetched = fetch_newer();
  if (!fetched) return tl::unexpected{std::move(fetched.error())};
  // fetch_newer has already parsed this same string successfully, so the value is present whenever
  // this point is reached.
  const auto current = parse_version(options_.current_version);
  const Manifest& manifest = fetched->manifest;
  if (compare_versions(manifest.parsed_version, *current) <= 0) {
    log::debug(kTarget, "no newer version", {log::text("manifest_version", manifest.version)});
    return std::nullopt;
  }
  log::info(kTarget, "update available", {log::text("version", manifest.version)});
  return UpdateInfo{manifest.version, options_.current_version, manifest.pub_date, manifest.notes};
}

UpdateResult<void> Updater::download_and_install(const DownloadObserver& on_event) {
  if (!key_) return refuse(Kind::not_configured, not_configured_);
  bool idle = false;
  // compare_exchange_strong sets installing_ only if it was false, so a concurrent second call is
  // refused as busy. Release clears the flag on every return path after this.
  if (!installing_.compare_exchange_strong(idle, true)) {
    return refuse(Kind::busy, "an update is already being downloaded and installed");
  }
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release{installing_};

  auto fetched = fetch_newer();
  if (!fetched) return tl::unexpected{std::move(fetched.error())};
  const auto current = parse_version(options_.current_version);
  // The manifest is fetched again here rather than reused from check, so what gets installed
  // always matches the manifest's current contents.
  if (compare_versions(fetched->manifest.parsed_version, *current) <= 0) {
    return refuse(Kind::no_update, "no newer version to install: the release manifest names " +
                                       fetched->manifest.version + ", this is " + options_.current_version);
  }
  auto done = download_verify_install(*fetched, on_event);
  if (!done) {
    log::warn(kTarget, "update not installed", {log::text("reason", done.error().message)});
  }
  return done;
}

UpdateResult<void> Updater::download_verify_install(const Fetched& fetched, const DownloadObserver& on_event) {
  const Manifest& manifest = fetched.manifest;
  // find cannot miss here: fetch_newer has already refused any newer manifest that lacks this
  // platform.
  const PlatformPackage& package = manifest.platforms.find(options_.platform)->second;

  // Everything that can be refused without the package is refused before it is fetched.
  auto signature = parse_signature(package.signature);
  if (!signature) return refuse(Kind::signature, "the package's signature is not valid: " + signature.error());
  // The same key id check that finish repeats, done here before any download so that a package for
  // another key is never fetched.
  if (signature->key_id != key_->key_id) {
    return refuse(Kind::signature, "the package was signed with another key (key id " + key_id_text(signature->key_id) +
                                       ", expected " + key_id_text(key_->key_id) + ")");
  }
  // Binds the signed comment to the manifest's version. A signature naming another version is
  // refused even though its cryptography would pass, and finish later proves the comment itself
  // was signed.
  if (!names_version(signature->trusted_comment, manifest.version)) {
    return refuse(Kind::signature, "the signature's trusted comment does not name version " + manifest.version);
  }
  if (!is_https_url(package.url)) return refuse(Kind::network, "the package URL is not https");

  auto folder = PrivateFolder::create(options_.download_parent);
  if (!folder) return refuse(Kind::download, folder.error());
  const fs::path file = folder->path() / file_name_of(package.url);
  {
    std::lock_guard lock{download_mutex_};
    // Recorded under the mutex so discard_download, which can run on another thread, can find and
    // remove the folder while this download is under way.
    download_folder_ = folder->path();
  }
  // Before the folder goes: an exit must not remove a later download's folder of that name.
  struct Forget {
    Updater& updater;
    ~Forget() {
      std::lock_guard lock{updater.download_mutex_};
      updater.download_folder_.clear();
    }
  } forget{*this};
  // O_EXCL with O_NOFOLLOW requires a new regular file at that name, and mode 0600 limits access
  // to this user.
  UniqueFd out{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (out.get() < 0) return refuse(Kind::download, "cannot create the package file: " + errno_text(errno));

  StreamVerifier verifier{*key_, *signature};
  PackageFile sink{out.get(), options_.max_package_bytes, verifier, on_event};
  // The package client gets the stall settings from the options instead of the manifest's
  // deadline.
  auto client = api::HttpClient::create(api::HttpConfig{.version = options_.current_version,
                                                        .root_pem = options_.root_pem,
                                                        .stall_timeout = options_.package_floor_period,
                                                        .stall_min_bytes = options_.package_floor_bytes});
  if (!client) return refuse(Kind::network, "could not create an HTTP client");
  api::HttpRequest request;
  request.url = package.url;
  request.sink = &sink;
  log::info(kTarget, "downloading update", {log::text("version", manifest.version)});
  auto response = client->send(request);
  // A sink stop also makes send fail, so the sink's own reason is reported first.
  if (!sink.stop_reason().empty()) return refuse(Kind::download, sink.stop_reason());
  if (!response) return refuse(Kind::network, "could not download the package: " + response.error().text);
  if (response->status < 200 || response->status > 299) {
    return refuse(Kind::network, "could not download the package: " + status_text(response->status));
  }
  // When a length was announced, a body of any other size is refused. Without one, only the size
  // limit bounds the download.
  if (sink.announced() && sink.received() != *sink.announced()) {
    return refuse(Kind::download, "the package arrived incomplete: " + std::to_string(sink.received()) + " of " +
                                      std::to_string(*sink.announced()) + " bytes");
  }
  if (on_event) on_event(DownloadEvent::finished());
  // The data is flushed to storage before the close, and each step's error is checked.
  if (::fsync(out.get()) != 0) return refuse(Kind::download, "cannot store the package: " + errno_text(errno));
  // Closed before the checks and the install: an installer may want the file to itself.
  const int closed = out.close();
  if (closed != 0) return refuse(Kind::download, "cannot store the package: " + errno_text(errno));

  // Nothing is handed on before the whole file has passed every check.
  if (auto verified = verifier.finish(file); !verified) return refuse(Kind::signature, verified.error());
  log::info(kTarget, "update verified; installing", {log::text("version", manifest.version)});
  if (auto installed = installer_.install(file, manifest.version); !installed) {
    const std::string& detail = installed.error().detail();
    // When the installer's error carries no detail text, the formatted application error is used
    // as the message.
    return refuse(Kind::install, detail.empty() ? fmt_app_error(installed.error()) : detail);
  }
  log::info(kTarget, "update installed", {log::text("version", manifest.version)});
  return {};
}

void Updater::discard_download() {
  fs::path folder;
  {
    std::lock_guard lock{download_mutex_};
    // The path is taken out under the lock and removed outside it, so the lock is never held
    // during file deletion. A second call finds the path empty and returns.
    folder = std::exchange(download_folder_, {});
  }
  if (folder.empty()) return;
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) {
    log::warn(kTarget, "could not remove the download folder", {log::text("reason", error.message())});
  } else {
    log::info(kTarget, "unfinished update download removed");
  }
}

std::size_t Updater::remove_abandoned_downloads() const {
  auto base = download_parent_of(options_.download_parent);
  if (!base) return 0;
  const uid_t uid = ::geteuid();
  std::size_t removed = 0;
  std::error_code error;
  // Iteration stops at the first directory error; folders removed before that still count.
  for (fs::directory_iterator it{*base, error}; !error && it != fs::directory_iterator{}; it.increment(error)) {
    const fs::path folder = it->path();
    if (!is_download_folder_name(folder.filename().native())) continue;
    // The temporary folder is everyone's: only a real folder of this user, the very one opened.
    struct stat named {};
    // lstat does not follow links, so a symlink with a download-folder name fails S_ISDIR and is
    // skipped, as are folders owned by other users.
    if (::lstat(folder.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) || named.st_uid != uid) continue;
    UniqueFd held{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)};
    struct stat opened {};
    if (held.get() < 0 || ::fstat(held.get(), &opened) != 0 || !same_file(opened, named)) continue;
    // Locked: a download under way, of this process or of another instance.
    if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code removal;
    fs::remove_all(folder, removal);
    if (removal) {
      log::warn(kTarget, "could not remove an abandoned download folder",
                {log::text("reason", removal.message()), log::text("folder", folder.string())});
      continue;
    }
    ++removed;
  }
  if (removed > 0)
    log::info(kTarget, "abandoned update downloads removed", {log::value("count", std::uint64_t{removed})});
  return removed;
}

// Writes JSON null when there is no update. Otherwise it writes an object with version,
// currentVersion, date and body, where optional_string covers an absent date or absent notes.
std::string update_info_json(const std::optional<UpdateInfo>& info) {
  std::string out;
  json::Writer writer{out};
  if (!info) {
    writer.null();
    return out;
  }
  writer.begin_object().key("version").string(info->version).key("currentVersion").string(info->current_version);
  writer.key("date").optional_string(info->date).key("body").optional_string(info->body).end_object();
  return out;
}

// Each event is written as {"event": name, "data": {...}}. Started carries contentLength, written
// as null when unknown, and Progress carries chunkLength. Finished has no data member.
std::string download_event_json(const DownloadEvent& event) {
  std::string out;
  json::Writer writer{out};
  writer.begin_object().key("event");
  switch (event.kind) {
    case DownloadEvent::Kind::started:
      writer.string("Started").key("data").begin_object().key("contentLength");
      if (event.content_length) {
        writer.number(*event.content_length);
      } else {
        writer.null();
      }
      writer.end_object();
      break;
    case DownloadEvent::Kind::progress:
      writer.string("Progress").key("data").begin_object().key("chunkLength").number(event.chunk_length).end_object();
      break;
    case DownloadEvent::Kind::finished: writer.string("Finished"); break;
  }
  writer.end_object();
  return out;
}

}  // namespace velno::updater
