// The updater against a loopback HTTPS server (certificates from the test authority), with
// keys and signatures made at test time by minisign: the version rules, the signature checks,
// the size limits, the https rules, the download events and what is left on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "api/account_commands.hpp"
#include "api/session.hpp"
#include "app.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "dispatcher.hpp"
#include "fakes/fake_host_windows.hpp"
#include "fakes/fake_relauncher.hpp"
#include "fakes/fake_single_instance.hpp"
#include "fakes/host_call_fixture.hpp"
#include "fakes/recording_responder.hpp"
#include "fakes/temp_folder.hpp"
#include "host/host_services.hpp"
#include "host/update_process_commands.hpp"
#include "integration/service_support.hpp"
#include "platform/linux/unsupported_update_installer.hpp"
#include "process_control.hpp"
#include "runtime/runtime.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace velno::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Kind = UpdateError::Kind;

std::string read_file(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out{path, std::ios::binary};
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string base64(std::string_view bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                   (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  if (i < bytes.size()) {
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error{"failed: " + command};
}

// Key pairs made once per process by minisign, in a folder removed at exit.
class Keys {
 public:
  static Keys& get() {
    static Keys keys;
    return keys;
  }
  /// The Base64 public-key file of key `name` ("ours", "other").
  std::string pubkey(const std::string& name) const { return base64(read_file(dir_.path() / (name + ".pub"))); }

  /// The signature file's text for `bytes` by key `name` with `trusted_comment`.
  std::string sign(const std::string& name, std::string_view bytes, const std::string& trusted_comment,
                   bool legacy = false) {
    std::lock_guard lock{mutex_};
    const fs::path file = dir_.path() / "to-sign";
    write_file(file, bytes);
    run("minisign -S -q " + std::string{legacy ? "-l " : ""} + "-s '" + (dir_.path() / (name + ".key")).string() +
        "' -m '" + file.string() + "' -t '" + trusted_comment + "' -x '" + (dir_.path() / "sig").string() +
        "' </dev/null >/dev/null");
    return read_file(dir_.path() / "sig");
  }

 private:
  Keys() {
    for (const char* name : {"ours", "other"}) {
      run("minisign -G -W -p '" + (dir_.path() / (std::string{name} + ".pub")).string() + "' -s '" +
          (dir_.path() / (std::string{name} + ".key")).string() + "' </dev/null >/dev/null");
    }
  }
  struct Folder {
    Folder() {
      std::string pattern = (fs::temp_directory_path() / "velno-minisign-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error{"mkdtemp failed"};
      dir = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
    const fs::path& path() const { return dir; }
    fs::path dir;
  } dir_;
  std::mutex mutex_;
};

// Replaces the key id in a signature's second line with the one of `pubkey`.
std::string with_key_id_of(const std::string& signature, const std::string& pubkey_base64) {
  const auto key = parse_public_key(pubkey_base64);
  auto lines = std::vector<std::string>{};
  std::istringstream in{signature};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Decode line 2, patch bytes 2..9, encode again.
  std::string raw;
  {
    const auto decoded = parse_signature(signature);
    raw.push_back('E');
    raw.push_back(decoded->form == SignatureForm::prehashed ? 'D' : 'd');
    raw.append(reinterpret_cast<const char*>(key->key_id.data()), key->key_id.size());
    raw.append(reinterpret_cast<const char*>(decoded->signature.data()), decoded->signature.size());
  }
  lines[1] = base64(raw);
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

std::string package_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 2463534242U;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

// Records what it was handed while the file still exists; can be told to refuse.
class FakeInstaller final : public platform::UpdateInstaller {
 public:
  Result<void> install(const fs::path& package, std::string_view version) override {
    std::lock_guard lock{mutex_};
    calls_.push_back({package, std::string{version}, read_file(package)});
    if (refuse_) return fail(AppError::unexpected("installer refused"));
    return {};
  }
  struct Call {
    fs::path path;
    std::string version;
    std::string bytes;
  };
  std::vector<Call> calls() const {
    std::lock_guard lock{mutex_};
    return calls_;
  }
  void refuse() { refuse_ = true; }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  bool refuse_ = false;
};

// An HTTPS server on 127.0.0.1 whose answers each test sets per path.
class ReleaseServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  ReleaseServer() : server_{testing::trusted_certificates().cert.c_str(), testing::trusted_certificates().key.c_str()} {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      Handler handler;
      {
        std::lock_guard lock{mutex_};
        paths_.push_back(request.path);
        auto found = handlers_.find(request.path);
        if (found != handlers_.end()) handler = found->second;
      }
      if (handler) {
        handler(request, response);
      } else {
        response.status = 404;
      }
    });
    // More threads than httplib's default (about one per core): a test may hold many answers open.
    server_.new_task_queue = [] { return new httplib::ThreadPool(24); };
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread{[this] { server_.listen_after_bind(); }};
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  ~ReleaseServer() {
    server_.stop();
    thread_.join();
  }

  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string{path};
  }
  void on(const std::string& path, Handler handler) {
    std::lock_guard lock{mutex_};
    handlers_[path] = std::move(handler);
  }
  void serve(const std::string& path, std::string body, std::string type = "application/octet-stream") {
    on(path, [body = std::move(body), type](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, type);
    });
  }
  /// Without a Content-Length: chunked, in pieces of `piece` bytes.
  void serve_chunked(const std::string& path, std::string body, std::size_t piece = 10000) {
    auto shared = std::make_shared<std::string>(std::move(body));
    on(path, [shared, piece](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [shared, piece](std::size_t offset, httplib::DataSink& sink) {
                                              if (offset >= shared->size()) {
                                                sink.done();
                                                return true;
                                              }
                                              const std::size_t n = std::min(piece, shared->size() - offset);
                                              return sink.write(shared->data() + offset, n);
                                            });
    });
  }
  void redirect(const std::string& path, std::string location) {
    on(path, [location = std::move(location)](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(location, 302);
    });
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock{mutex_};
    return paths_;
  }
  void clear() {
    std::lock_guard lock{mutex_};
    handlers_.clear();
    paths_.clear();
  }
  int port() const { return port_; }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<std::string> paths_;
};

std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature,
                          const std::string& platform = "linux-x86_64") {
  std::string out;
  json::Writer w{out};
  w.begin_object()
      .key("version")
      .string(version)
      .key("notes")
      .string("Mejoras")
      .key("pub_date")
      .string("2026-12-01T10:00:00Z");
  w.key("platforms")
      .begin_object()
      .key(platform)
      .begin_object()
      .key("url")
      .string(url)
      .key("signature")
      .string(signature);
  w.end_object().end_object().end_object();
  return out;
}

// An answer a release server holds: its headers, then a space every 33 ms (about 30 bytes a
// second) or nothing at all, until the test lets go. Shared with the server's threads, which may
// still be ending their answers after the test.
struct Hold {
  enum class Kind : std::uint8_t { dripping, silent };
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;  // answers begun
  bool released = false;

  void install(ReleaseServer& server, const std::string& path, Kind kind, std::size_t length,
               const std::shared_ptr<Hold>& self) {
    server.on(path, [self, kind, length](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(
          length, "application/octet-stream", [self, kind](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            std::unique_lock lock{self->mutex};
            if (offset == 0) {
              ++self->held;
              self->changed.notify_all();
            }
            if (kind == Kind::silent) {
              self->changed.wait(lock, [&] { return self->released; });
              return false;
            }
            if (self->changed.wait_for(lock, std::chrono::milliseconds{33}, [&] { return self->released; })) {
              return false;
            }
            return sink.write(" ", 1);
          });
    });
  }
  bool wait_held(int count, std::chrono::seconds limit) {
    std::unique_lock lock{mutex};
    return changed.wait_for(lock, limit, [&] { return held >= count; });
  }
  void release() {
    std::lock_guard lock{mutex};
    released = true;
    changed.notify_all();
  }
};

class UpdaterTest : public ::testing::Test {
 public:  // the case tables arrange through the fixture
  void SetUp() override {
    ASSERT_TRUE(crypto_ready());
    package_ = package_bytes(300'000);
  }

  UpdaterOptions options() {
    UpdaterOptions o;
    o.endpoint = server_.url("/latest.json");
    o.pubkey = Keys::get().pubkey("ours");
    o.root_pem = testing::test_roots();
    o.current_version = "0.0.2";
    o.download_parent = downloads_.path();
    return o;
  }
  std::string sign(const std::string& version, const std::string& key = "ours", bool legacy = false) {
    return Keys::get().sign(key, package_, "version:" + version + "\tfile:velno-setup.exe", legacy);
  }
  /// Publishes `version` with the package at /velno-setup.exe signed by `signature`.
  void publish(const std::string& version, const std::string& signature) {
    server_.serve("/latest.json", manifest_json(version, server_.url("/velno-setup.exe"), signature),
                  "application/json");
    server_.serve("/velno-setup.exe", package_);
  }
  UpdateResult<void> install(Updater& updater) {
    return updater.download_and_install([this](const DownloadEvent& e) { events_.push_back(e); });
  }
  bool requested(std::string_view path) const {
    const auto paths = server_.paths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  }
  std::vector<fs::path> left_in_downloads() const {
    std::vector<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(downloads_.path())) left.push_back(entry.path());
    return left;
  }

  ReleaseServer server_;
  testing::TempFolder downloads_;
  FakeInstaller installer_;
  std::string package_;
  std::vector<DownloadEvent> events_;
};

// ---------------------------------------------------------------------------------------
// check

TEST_F(UpdaterTest, CheckAnswersOnlyANewerVersion) {
  struct Case {
    const char* version;
    bool newer;
  };
  for (const Case& c : {Case{"0.0.3", true}, Case{"0.1.0", true}, Case{"1.0.0", true}, Case{"0.0.10", true},
                        Case{"0.0.2", false}, Case{"0.0.1", false}, Case{"0.0.0", false}}) {
    SCOPED_TRACE(c.version);
    publish(c.version, sign(c.version));
    Updater updater{options(), installer_};
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error().message;
    if (c.newer) {
      EXPECT_EQ(*found, (UpdateInfo{c.version, "0.0.2", "2026-12-01T10:00:00Z", "Mejoras"}));
    } else {
      EXPECT_EQ(*found, std::nullopt);
    }
  }
}

TEST_F(UpdaterTest, CheckAnswerJson) {
  EXPECT_EQ(update_info_json(std::nullopt), "null");
  EXPECT_EQ(update_info_json(UpdateInfo{"0.0.3", "0.0.2", std::nullopt, "N"}),
            R"({"version":"0.0.3","currentVersion":"0.0.2","date":null,"body":"N"})");
  EXPECT_EQ(download_event_json(DownloadEvent::started(12)), R"({"event":"Started","data":{"contentLength":12}})");
  EXPECT_EQ(download_event_json(DownloadEvent::started(std::nullopt)),
            R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(download_event_json(DownloadEvent::progress(7)), R"({"event":"Progress","data":{"chunkLength":7}})");
  EXPECT_EQ(download_event_json(DownloadEvent::finished()), R"({"event":"Finished"})");
}

TEST_F(UpdaterTest, WithoutAKeyEveryCallFailsAsNotConfigured) {
  publish("0.0.3", sign("0.0.3"));
  UpdaterOptions o = options();
  o.pubkey.clear();
  Updater updater{o, installer_};
  EXPECT_FALSE(updater.is_configured());
  auto checked = updater.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind, Kind::not_configured);
  EXPECT_EQ(checked.error().message, "the updater is not configured: this build has no update public key");
  auto installed = install(updater);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, Kind::not_configured);
  EXPECT_TRUE(server_.paths().empty()) << "nothing is fetched";
}

TEST_F(UpdaterTest, ManifestFailures) {
  struct Case {
    const char* name;
    std::function<void(ReleaseServer&, UpdaterOptions&)> arrange;
    Kind kind;
    const char* text;
  };
  const std::string good = manifest_json("0.0.3", server_.url("/velno-setup.exe"), sign("0.0.3"));
  const std::vector<Case> cases{
      {"missing", [](ReleaseServer&, UpdaterOptions&) {}, Kind::network, "HTTP 404"},
      {"not JSON", [](ReleaseServer& s, UpdaterOptions&) { s.serve("/latest.json", "<html>"); }, Kind::manifest,
       "the release manifest is not valid"},
      {"version given twice",
       [](ReleaseServer& s, UpdaterOptions&) {
         s.serve("/latest.json", R"({"version":"0.0.3","version":"0.0.4","platforms":{}})");
       },
       Kind::manifest, "duplicate field `version`"},
      {"not a version",
       [](ReleaseServer& s, UpdaterOptions&) { s.serve("/latest.json", R"({"version":"0.0.3-beta","platforms":{}})"); },
       Kind::manifest, "not major.minor.patch"},
      {"no package for this platform",
       [&](ReleaseServer& s, UpdaterOptions&) {
         s.serve("/latest.json", manifest_json("0.0.3", s.url("/x"), "sig", "windows-x86_64"));
       },
       Kind::manifest, "no package for linux-x86_64"},
      {"oversized with its length",
       [&](ReleaseServer& s, UpdaterOptions& o) {
         o.max_manifest_bytes = good.size() - 1;
         s.serve("/latest.json", good);
       },
       Kind::manifest, "larger than"},
      {"oversized without a length",
       [&](ReleaseServer& s, UpdaterOptions& o) {
         o.max_manifest_bytes = good.size() - 1;
         s.serve_chunked("/latest.json", good, 100);
       },
       Kind::manifest, "larger than"},
      {"redirected to plain http",
       [](ReleaseServer& s, UpdaterOptions&) {
         s.redirect("/latest.json", "http://127.0.0.1:" + std::to_string(s.port()) + "/elsewhere.json");
       },
       Kind::network, "HTTP 302, a redirect that is not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseServer server;  // a fresh one per case
    UpdaterOptions o = options();
    o.endpoint = server.url("/latest.json");
    c.arrange(server, o);
    Updater updater{o, installer_};
    auto checked = updater.check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, c.kind);
    EXPECT_THAT(checked.error().message, HasSubstr(c.text));
  }
}

TEST_F(UpdaterTest, PlainHttpManifestUrlIsNotConfigured) {
  UpdaterOptions o = options();
  o.endpoint = "http://127.0.0.1:" + std::to_string(server_.port()) + "/latest.json";
  Updater updater{o, installer_};
  auto checked = updater.check();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind, Kind::not_configured);
  EXPECT_TRUE(server_.paths().empty());
}

TEST_F(UpdaterTest, HttpsRedirectOfTheManifestIsFollowed) {
  publish("0.0.3", sign("0.0.3"));
  server_.redirect("/moved/latest.json", server_.url("/latest.json"));
  UpdaterOptions o = options();
  o.endpoint = server_.url("/moved/latest.json");
  Updater updater{o, installer_};
  auto checked = updater.check();
  ASSERT_TRUE(checked) << checked.error().message;
  ASSERT_TRUE(checked->has_value());
}

// ---------------------------------------------------------------------------------------
// download and install

TEST_F(UpdaterTest, GoodPackageIsVerifiedThenInstalledWithEventsAddingUpToItsSize) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    events_.clear();
    FakeInstaller installer;
    publish("0.0.3", sign("0.0.3", "ours", legacy));
    Updater updater{options(), installer};
    auto installed = install(updater);
    ASSERT_TRUE(installed) << installed.error().message;

    const auto calls = installer.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].version, "0.0.3");
    EXPECT_TRUE(calls[0].bytes == package_) << "the installer got the whole file";
    EXPECT_EQ(calls[0].path.filename(), "velno-setup.exe");
    EXPECT_EQ(calls[0].path.parent_path().parent_path(), downloads_.path());

    ASSERT_GE(events_.size(), 3U);
    EXPECT_EQ(events_.front(), (DownloadEvent::started(package_.size())));
    EXPECT_EQ(events_.back(), (DownloadEvent::finished()));
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < events_.size(); ++i) {
      EXPECT_EQ(events_[i].kind, DownloadEvent::Kind::progress);
      sum += events_[i].chunk_length;
    }
    EXPECT_EQ(sum, package_.size());
    EXPECT_TRUE(left_in_downloads().empty()) << "the download folder is removed after installing";
  }
}

TEST_F(UpdaterTest, PackageWithoutContentLengthReportsNone) {
  publish("0.0.3", sign("0.0.3"));
  server_.serve_chunked("/velno-setup.exe", package_, 7000);
  Updater updater{options(), installer_};
  auto installed = install(updater);
  ASSERT_TRUE(installed) << installed.error().message;
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front(), (DownloadEvent::started(std::nullopt)));
  std::uint64_t sum = 0;
  for (const auto& e : events_) sum += e.chunk_length;
  EXPECT_EQ(sum, package_.size());
  EXPECT_EQ(installer_.calls().size(), 1U);
}

TEST_F(UpdaterTest, RefusedPackagesAreNeverInstalledAndLeaveNothing) {
  struct Case {
    const char* name;
    std::function<void(UpdaterTest&, UpdaterOptions&)> arrange;
    Kind kind;
    const char* text;
    bool package_fetched;
  };
  const std::vector<Case> cases{
      {"same version", [](UpdaterTest& t, UpdaterOptions&) { t.publish("0.0.2", t.sign("0.0.2")); }, Kind::no_update,
       "no newer version to install", false},
      {"older version", [](UpdaterTest& t, UpdaterOptions&) { t.publish("0.0.1", t.sign("0.0.1")); }, Kind::no_update,
       "no newer version to install", false},
      {"wrong key id", [](UpdaterTest& t, UpdaterOptions&) { t.publish("0.0.3", t.sign("0.0.3", "other")); },
       Kind::signature, "signed with another key", false},
      {"wrong key with our key id",
       [](UpdaterTest& t, UpdaterOptions&) {
         t.publish("0.0.3", with_key_id_of(t.sign("0.0.3", "other"), Keys::get().pubkey("ours")));
       },
       Kind::signature, "signature does not match the package", true},
      {"altered file",
       [](UpdaterTest& t, UpdaterOptions&) {
         t.publish("0.0.3", t.sign("0.0.3"));
         std::string altered = t.package_;
         altered[altered.size() / 2] ^= 0x01;
         t.server_.serve("/velno-setup.exe", altered);
       },
       Kind::signature, "signature does not match the package", true},
      {"altered trusted comment",
       [](UpdaterTest& t, UpdaterOptions&) {
         std::string signature = t.sign("0.0.3");
         const auto at = signature.find("file:velno-setup.exe");
         signature.replace(at, 20, "file:velno-other.exe");
         t.publish("0.0.3", signature);
       },
       Kind::signature, "trusted comment does not match its signature", true},
      {"trusted comment names an older version (replay)",
       [](UpdaterTest& t, UpdaterOptions&) { t.publish("0.0.3", t.sign("0.0.1")); }, Kind::signature,
       "does not name version 0.0.3", false},
      {"trusted comment names no version",
       [](UpdaterTest& t, UpdaterOptions&) {
         t.publish("0.0.3", Keys::get().sign("ours", t.package_, "timestamp:1\tfile:velno-setup.exe"));
       },
       Kind::signature, "does not name version 0.0.3", false},
      {"signature not minisign", [](UpdaterTest& t, UpdaterOptions&) { t.publish("0.0.3", "not a signature"); },
       Kind::signature, "signature is not valid", false},
      {"truncated download",
       [](UpdaterTest& t, UpdaterOptions&) {
         t.publish("0.0.3", t.sign("0.0.3"));
         auto bytes = std::make_shared<std::string>(t.package_);
         t.server_.on("/velno-setup.exe", [bytes](const httplib::Request&, httplib::Response& response) {
           response.set_content_provider(bytes->size(), "application/octet-stream",
                                         [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                           if (offset >= bytes->size() / 2) return false;  // the connection drops
                                           return sink.write(bytes->data() + offset, bytes->size() / 2);
                                         });
         });
       },
       Kind::network, "could not download the package", true},
      {"oversized package with its length",
       [](UpdaterTest& t, UpdaterOptions& o) {
         t.publish("0.0.3", t.sign("0.0.3"));
         o.max_package_bytes = t.package_.size() - 1;
       },
       Kind::download, "larger than the limit", true},
      {"oversized package without a length",
       [](UpdaterTest& t, UpdaterOptions& o) {
         t.publish("0.0.3", t.sign("0.0.3"));
         t.server_.serve_chunked("/velno-setup.exe", t.package_);
         o.max_package_bytes = t.package_.size() - 1;
       },
       Kind::download, "larger than the limit", true},
      {"plain http package URL",
       [](UpdaterTest& t, UpdaterOptions&) {
         t.server_.serve(
             "/latest.json",
             manifest_json("0.0.3", "http://127.0.0.1:" + std::to_string(t.server_.port()) + "/velno-setup.exe",
                           t.sign("0.0.3")));
       },
       Kind::network, "the package URL is not https", false},
      {"package redirected to plain http",
       [](UpdaterTest& t, UpdaterOptions&) {
         t.publish("0.0.3", t.sign("0.0.3"));
         t.server_.redirect("/velno-setup.exe", "http://127.0.0.1:" + std::to_string(t.server_.port()) + "/p.exe");
       },
       Kind::network, "a redirect that is not followed", true},
      {"package missing",
       [](UpdaterTest& t, UpdaterOptions&) {
         t.publish("0.0.3", t.sign("0.0.3"));
         t.server_.on("/velno-setup.exe", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
       },
       Kind::network, "HTTP 404", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear();
    events_.clear();
    UpdaterOptions o = options();
    c.arrange(*this, o);
    Updater updater{o, installer_};
    auto installed = install(updater);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind, c.kind);
    EXPECT_THAT(installed.error().message, HasSubstr(c.text));
    EXPECT_TRUE(installer_.calls().empty()) << "never handed to the installer";
    EXPECT_EQ(requested("/velno-setup.exe"), c.package_fetched);
    EXPECT_THAT(left_in_downloads(), ::testing::IsEmpty());
  }
}

TEST_F(UpdaterTest, InstallerRefusalIsTheAnswerAndLeavesNothing) {
  publish("0.0.3", sign("0.0.3"));
  installer_.refuse();
  Updater updater{options(), installer_};
  auto installed = install(updater);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, Kind::install);
  EXPECT_EQ(installed.error().message, "installer refused");
  EXPECT_THAT(left_in_downloads(), ::testing::IsEmpty());
}

TEST_F(UpdaterTest, LinuxInstallPortAnswersNotSupported) {
  publish("0.0.3", sign("0.0.3"));
  platform::UnsupportedUpdateInstaller linux_installer;
  Updater updater{options(), linux_installer};
  auto installed = install(updater);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().kind, Kind::install);
  EXPECT_EQ(installed.error().message, "not supported on this platform");
  EXPECT_THAT(left_in_downloads(), ::testing::IsEmpty());
}

TEST_F(UpdaterTest, SecondConcurrentInstallIsRefused) {
  publish("0.0.3", sign("0.0.3"));
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool release = false;
  auto bytes = std::make_shared<std::string>(package_);
  server_.on("/velno-setup.exe", [&, bytes](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(bytes->size(), "application/octet-stream",
                                  [&, bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset == 0) {
                                      std::unique_lock lock{mutex};
                                      started = true;
                                      changed.notify_all();
                                      changed.wait(lock, [&] { return release; });
                                    }
                                    return sink.write(bytes->data() + offset, bytes->size() - offset);
                                  });
  });
  Updater updater{options(), installer_};
  UpdateResult<void> first;
  std::thread running{[&] { first = updater.download_and_install(nullptr); }};
  {
    std::unique_lock lock{mutex};
    changed.wait(lock, [&] { return started; });
  }
  auto second = updater.download_and_install(nullptr);
  {
    std::lock_guard lock{mutex};
    release = true;
    changed.notify_all();
  }
  running.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, Kind::busy);
  EXPECT_EQ(second.error().message, "an update is already being downloaded and installed");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(installer_.calls().size(), 1U);
  // Once the first is done, another may run.
  EXPECT_TRUE(updater.download_and_install(nullptr));
}

// A download cut short: an exit removes the folder of the one under way (the process then ends
// without waiting for it), and a start removes what ended processes left, never a folder that
// a running download holds, nor one of another name, a link or another user's.
TEST_F(UpdaterTest, AnExitRemovesTheDownloadUnderWayAndAStartWhatEndedProcessesLeft) {
  publish("0.0.3", sign("0.0.3"));
  auto hold = std::make_shared<Hold>();
  hold->install(server_, "/velno-setup.exe", Hold::Kind::dripping, package_.size(), hold);
  const fs::path base = downloads_.path();
  const auto planted = [&](const char* name) {
    const fs::path dir = base / name;
    fs::create_directory(dir);
    testing::write_file(dir / "velno-setup.exe", "part of a package");
    return dir;
  };
  // Left by processes that ended in the middle of their downloads.
  const fs::path killed = planted("velno-update-Ab12Cd");
  const fs::path crashed = planted("velno-update-000000");
  // Another instance's download under way: it holds the folder's lock (a lock of another open
  // file conflicts as one of another process does).
  const fs::path live = planted("velno-update-LiveXy");
  const int live_lock = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(live_lock, LOCK_EX | LOCK_NB), 0);
  const fs::path other_name = planted("velno-update-abc");
  const fs::path other_app = planted("otherapp-update-Ab12Cd");
  const fs::path outside = base / "outside";
  fs::create_directory(outside);
  testing::write_file(outside / "keep", "keep");
  const fs::path link = base / "velno-update-Link00";
  fs::create_directory_symlink(outside, link);
  std::optional<fs::path> theirs;
  if (::geteuid() == 0) {
    theirs = planted("velno-update-Theirs");
    ASSERT_EQ(::chown(theirs->c_str(), 54321, 54321), 0);
  }
  const auto running_folders = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(base)) {
      const fs::path p = entry.path();
      const bool planted_here = p == killed || p == crashed || p == live || p == other_name || p == other_app ||
                                p == outside || p == link || (theirs && p == *theirs);
      if (!planted_here) found.push_back(p);
    }
    return found;
  };

  Updater updater{options(), installer_};
  UpdateResult<void> result;
  std::thread running{[&] { result = install(updater); }};
  struct Join {
    std::shared_ptr<Hold> hold;
    std::thread& thread;
    ~Join() {
      hold->release();
      if (thread.joinable()) thread.join();
    }
  } join{hold, running};
  ASSERT_TRUE(hold->wait_held(1, std::chrono::seconds{30}));
  const auto under_way = running_folders();
  ASSERT_EQ(under_way.size(), 1U);
  EXPECT_TRUE(fs::exists(under_way.front() / "velno-setup.exe"));

  // What a start does.
  const Updater next_start{options(), installer_};
  EXPECT_EQ(next_start.remove_abandoned_downloads(), 2U);
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_FALSE(fs::exists(crashed));
  for (const fs::path& kept : {live, other_name, other_app}) EXPECT_TRUE(fs::exists(kept / "velno-setup.exe")) << kept;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::read_file(outside / "keep"), "keep");
  if (theirs) {
    EXPECT_TRUE(fs::exists(*theirs / "velno-setup.exe"));
  }
  EXPECT_EQ(running_folders(), under_way) << "the download under way keeps its folder";

  // What an exit does while the download still runs.
  updater.discard_download();
  EXPECT_THAT(running_folders(), ::testing::IsEmpty());
  hold->release();
  running.join();
  EXPECT_FALSE(result) << "a download whose folder went cannot be installed";
  EXPECT_TRUE(installer_.calls().empty());
  EXPECT_THAT(running_folders(), ::testing::IsEmpty());
  ::close(live_lock);
  // Once its holder has ended, the other instance's folder goes too.
  EXPECT_EQ(updater.remove_abandoned_downloads(), 1U);
  EXPECT_FALSE(fs::exists(live));
}

// ---------------------------------------------------------------------------------------
// through the host commands

TEST_F(UpdaterTest, HostCommandsAnswerTheCheckAndSendTheDownloadEventsToTheCallingWindow) {
  publish("0.0.3", sign("0.0.3"));
  testing::HostCallFixture host;
  Updater updater{options(), installer_};
  std::vector<std::string> journal;
  testing::FakeSingleInstance single_instance{journal};
  testing::FakeRelauncher relauncher{journal};
  ProcessControl process{single_instance, relauncher, {"velno"}};
  host::register_update_process_commands(
      host.table, host::UpdateProcessServices{.app = &host.app.app, .updater = &updater, .process = &process});

  using Answers = std::vector<testing::RecordingResponder::Answer>;
  EXPECT_EQ(
      host.call("main", "updater:check"),
      (Answers{
          {true, R"({"version":"0.0.3","currentVersion":"0.0.2","date":"2026-12-01T10:00:00Z","body":"Mejoras"})"}}));
  EXPECT_EQ(host.call("main", "updater:download_and_install"), (Answers{{true, "null"}}));
  ASSERT_EQ(installer_.calls().size(), 1U);

  const auto sent = host.sent();
  ASSERT_GE(sent.size(), 3U);
  EXPECT_EQ(sent.front().payload,
            R"({"event":"Started","data":{"contentLength":)" + std::to_string(package_.size()) + "}}");
  EXPECT_EQ(sent.back().payload, R"({"event":"Finished"})");
  std::uint64_t sum = 0;
  for (const auto& event : sent) {
    EXPECT_EQ(event.window, "main");
    EXPECT_EQ(event.name, "host:updater-download");
    if (event.payload.starts_with(R"({"event":"Progress")")) {
      auto parsed = json::parse(event.payload);
      ASSERT_TRUE(parsed);
      sum += parsed->find("data")->find("chunkLength")->magnitude();
    }
  }
  EXPECT_EQ(sum, package_.size());
  EXPECT_THAT(left_in_downloads(), ::testing::IsEmpty());
}

// A release server that answers its headers and then drips the manifest a byte at a time
// holds every check the page starts (they share one fetch); the local work of the host (the
// clipboard) and of the commands (the blocking pool) still gets its threads at once.
TEST_F(UpdaterTest, ChecksHeldByADrippingServerLeaveTheLocalWorkItsThreads) {
  constexpr int kChecks = 8;  // as many as the blocking pool has threads
  // Shared with the server's threads, which may still be ending their answers after the test.
  struct Drip {
    std::mutex mutex;
    std::condition_variable changed;
    int dripping = 0;
    bool release = false;
  };
  auto drip = std::make_shared<Drip>();
  server_.on("/latest.json", [drip](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        1000, "application/json", [drip](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock{drip->mutex};
          if (offset == 0) {
            ++drip->dripping;
            drip->changed.notify_all();
          }
          // About 30 bytes a second, until the test lets go.
          if (drip->changed.wait_for(lock, std::chrono::milliseconds{33}, [&] { return drip->release; })) {
            return false;
          }
          return sink.write(" ", 1);
        });
  });
  auto let_go = [drip] {
    std::lock_guard lock{drip->mutex};
    drip->release = true;
    drip->changed.notify_all();
  };

  // The product's runtime, on real threads; the other services are fakes.
  testing::AppFixture fakes;
  runtime::Runtime runtime;
  AppHandle app{fakes.state,  runtime,           fakes.main_loop, fakes.windows,
                fakes.events, fakes.shortcuts,   fakes.autostart, fakes.notifier,
                fakes.popup,  fakes.credentials, fakes.injector,  fakes.app.make_client};
  host::HostCommandTable table{testing::HostCallFixture::context().capability};
  testing::FakeHostWindows host_windows;
  // Blocking work of the host (the clipboard) on the runtime's blocking pool, as run() does.
  auto run_blocking = [&runtime](std::function<void()> work) {
    runtime.spawn([](runtime::Runtime& rt, std::function<void()> w) -> runtime::Task<void> {
      // Named: g++ 12 destroys a temporary handed straight to a coroutine a second time.
      auto job = [w = std::move(w)] {
        w();
        return true;
      };
      (void)co_await rt.spawn_blocking(std::move(job));
    }(runtime, std::move(work)));
  };
  const host::HostServices services{.windows = &host_windows,
                                    .opener = nullptr,  // not called here
                                    .clipboard = &fakes.clipboard,
                                    .run_blocking = run_blocking,
                                    .platform_name = "linux"};
  host::register_host_services(table, services);
  Updater updater{options(), installer_};
  std::vector<std::string> journal;
  testing::FakeSingleInstance single_instance{journal};
  testing::FakeRelauncher relauncher{journal};
  ProcessControl process{single_instance, relauncher, {"velno"}};
  host::register_update_process_commands(
      table, host::UpdateProcessServices{.app = &app, .updater = &updater, .process = &process});
  // Whatever the outcome, the server lets go and the checks end before what they use is gone.
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    let_go();
    runtime.shutdown(std::chrono::seconds{30});
  }};
  auto call = [&table](std::string cmd, std::string_view args) {
    auto responder = std::make_shared<testing::RecordingResponder>();
    table.dispatch(host::HostCall{"main", true, std::move(cmd), *json::parse(args), responder});
    return responder;
  };
  auto answered_within = [](const std::shared_ptr<testing::RecordingResponder>& responder, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (responder->answers().empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return true;
  };

  std::vector<std::shared_ptr<testing::RecordingResponder>> checks;
  for (int i = 0; i < kChecks; ++i) checks.push_back(call("updater:check", "{}"));
  {
    std::unique_lock lock{drip->mutex};
    ASSERT_TRUE(drip->changed.wait_for(lock, std::chrono::seconds{30}, [&] { return drip->dripping == 1; }))
        << "the server saw " << drip->dripping << " checks";
  }

  const auto copied = call("clipboard:write_text", R"({"text":"hola"})");
  const bool clipboard_answered = answered_within(copied, std::chrono::seconds{20});
  auto local = runtime.spawn_future([](runtime::Runtime& rt) -> runtime::Task<bool> {
    auto job = [] { return true; };
    auto joined = co_await rt.spawn_blocking(std::move(job));
    co_return joined&&* joined;
  }(runtime));
  const bool local_ran = local.wait_for(std::chrono::seconds{20}) == std::future_status::ready;
  int checks_answered = 0;
  for (const auto& check : checks) checks_answered += check->answers().empty() ? 0 : 1;
  let_go();

  EXPECT_TRUE(clipboard_answered) << "clipboard:write_text waited behind the update checks";
  EXPECT_EQ(copied->answers(), (std::vector<testing::RecordingResponder::Answer>{{true, "null"}}));
  EXPECT_TRUE(local_ran) << "work on the blocking pool waited behind the update checks";
  EXPECT_EQ(checks_answered, 0) << "the checks were still held meanwhile";
  {
    std::lock_guard lock{drip->mutex};
    EXPECT_EQ(drip->dripping, 1) << "the checks share one fetch";
  }
  // Once the server lets go, every check answers (a failed fetch).
  for (const auto& check : checks) {
    ASSERT_TRUE(answered_within(check, std::chrono::seconds{30}));
    EXPECT_FALSE(check->answers().front().ok);
  }
}

// A release server that drips or stalls: the manifest's fetch ends at its deadline, the
// package's once it falls under its floor, each with its error (the bounds are short here).
TEST_F(UpdaterTest, AHeldManifestEndsAtItsDeadlineAndADrippingPackageUnderItsFloor) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    Hold::Kind kind;
    bool install;  // download_and_install, else check
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"a check, the manifest dripping", Hold::Kind::dripping, false, "/latest.json",
       "could not fetch the release manifest: no complete answer within the deadline of 1500 ms"},
      {"a check, the manifest silent", Hold::Kind::silent, false, "/latest.json",
       "could not fetch the release manifest: no complete answer within the deadline of 1500 ms"},
      {"an install, the manifest dripping", Hold::Kind::dripping, true, "/latest.json",
       "could not fetch the release manifest: no complete answer within the deadline of 1500 ms"},
      {"an install, the package dripping", Hold::Kind::dripping, true, "/velno-setup.exe",
       "could not download the package: transfer stalled: fewer than 65536 bytes in 500 ms"},
      {"an install, the package silent", Hold::Kind::silent, true, "/velno-setup.exe",
       "could not download the package: transfer stalled: fewer than 65536 bytes in 500 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish("0.0.3", sign("0.0.3"));
    auto hold = std::make_shared<Hold>();
    hold->install(server_, c.path, c.kind, package_.size(), hold);
    struct Release {
      std::shared_ptr<Hold> hold;
      ~Release() { hold->release(); }
    } release{hold};
    UpdaterOptions o = options();
    o.manifest_deadline = milliseconds{1500};
    o.package_floor_bytes = 64 << 10;
    o.package_floor_period = milliseconds{500};
    Updater updater{o, installer_};

    const auto start = std::chrono::steady_clock::now();
    std::optional<UpdateError> error;
    if (c.install) {
      auto installed = install(updater);
      if (!installed) error = installed.error();
    } else {
      auto found = updater.check();
      if (!found) error = found.error();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, Kind::network);
    EXPECT_EQ(error->message, c.error);
    EXPECT_TRUE(hold->wait_held(1, std::chrono::seconds{0})) << "the held answer had begun";
    EXPECT_LT(took, std::chrono::seconds{30}) << "ended by its bound, not by the server";
    EXPECT_TRUE(installer_.calls().empty());
    EXPECT_THAT(left_in_downloads(), ::testing::IsEmpty());
  }
}

// Twenty checks (and a download) held by a release server that drips or says nothing: they
// share one fetch on the update lane, a second download is refused at once, and sign-in, a
// service call, answers as it does without them. The answer times are printed for the record.
TEST_F(UpdaterTest, TwentyHeldChecksLeaveSignInItsThreads) {
  constexpr int kChecks = 20;
  constexpr const char* kEmail = "ana@example.es";
  const auto service = testing::start_fake_service(testing::trusted_certificates());
  fake_service::Account account;
  account.email = kEmail;
  account.password = "clave";
  service->add_account(account);
  api::ClientConfig service_config;
  service_config.base_url = service->base_url();
  service_config.root_pem = testing::test_roots();

  for (const Hold::Kind kind : {Hold::Kind::dripping, Hold::Kind::silent}) {
    const char* const kind_name = kind == Hold::Kind::dripping ? "dripping" : "silent";
    SCOPED_TRACE(kind_name);
    server_.clear();
    publish("0.0.3", sign("0.0.3"));
    auto hold = std::make_shared<Hold>();
    hold->install(server_, "/latest.json", kind, 1000, hold);

    // The product's runtime, on real threads; the other services are fakes.
    testing::AppFixture fakes;
    runtime::Runtime runtime;
    AppHandle app{fakes.state,       runtime,        fakes.main_loop,
                  fakes.windows,     fakes.events,   fakes.shortcuts,
                  fakes.autostart,   fakes.notifier, fakes.popup,
                  fakes.credentials, fakes.injector, [service_config] {
                    return api::ApiClient{service_config}; }};
    app.state.manage(std::make_shared<api::SessionState>());
    commands::Dispatcher dispatcher{app};
    api::register_account_commands(dispatcher);
    host::HostCommandTable table{testing::HostCallFixture::context().capability};
    Updater updater{options(), installer_};
    std::vector<std::string> journal;
    testing::FakeSingleInstance single_instance{journal};
    testing::FakeRelauncher relauncher{journal};
    ProcessControl process{single_instance, relauncher, {"velno"}};
    host::register_update_process_commands(
        table, host::UpdateProcessServices{.app = &app, .updater = &updater, .process = &process});
    // Whatever the outcome, the server lets go and the work ends before what it uses is gone.
    struct Cleanup {
      std::function<void()> run;
      ~Cleanup() { run(); }
    } cleanup{[&] {
      hold->release();
      runtime.shutdown(std::chrono::seconds{30});
    }};

    auto host_call = [&table](std::string cmd) {
      auto responder = std::make_shared<testing::RecordingResponder>();
      table.dispatch(host::HostCall{"main", true, std::move(cmd), *json::parse("{}"), responder});
      return responder;
    };
    auto answered_within = [](const std::shared_ptr<testing::RecordingResponder>& responder,
                              std::chrono::seconds limit) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (responder->answers().empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
      }
      return true;
    };
    // Signs in and answers how long the answer took (nullopt: none within 20 s).
    auto sign_in = [&]() -> std::optional<std::chrono::duration<double, std::milli>> {
      std::shared_ptr<testing::RecordingResponder> responder;
      const auto start = std::chrono::steady_clock::now();
      commands::dispatch_or_answer_not_found(
          dispatcher, testing::make_call("auth_login", R"({"email":"ana@example.es","password":"clave"})", responder));
      if (!answered_within(responder, std::chrono::seconds{20})) return std::nullopt;
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(responder->answers(),
                (std::vector<testing::RecordingResponder::Answer>{
                    {true, R"({"logged_in":true,"email":"ana@example.es","needs_onboarding":true})"}}));
      return took;
    };

    const auto alone = sign_in();
    ASSERT_TRUE(alone.has_value()) << "sign-in without held checks";

    std::vector<std::shared_ptr<testing::RecordingResponder>> checks;
    for (int i = 0; i < kChecks; ++i) checks.push_back(host_call("updater:check"));
    const auto download = host_call("updater:download_and_install");
    ASSERT_TRUE(hold->wait_held(2, std::chrono::seconds{30})) << "the check's and the download's fetches";

    const auto beside_held = sign_in();
    const auto second_download = host_call("updater:download_and_install");
    EXPECT_TRUE(answered_within(second_download, std::chrono::seconds{20}));
    EXPECT_EQ(second_download->answers(), (std::vector<testing::RecordingResponder::Answer>{
                                              {false, R"("an update is already being downloaded and installed")"}}));
    int checks_answered = 0;
    for (const auto& check : checks) checks_answered += check->answers().empty() ? 0 : 1;
    const auto paths = server_.paths();
    const auto manifest_fetches = std::count(paths.begin(), paths.end(), "/latest.json");
    hold->release();

    EXPECT_TRUE(beside_held.has_value()) << "sign-in waited behind the held update work";
    EXPECT_EQ(checks_answered, 0) << "the checks were still held meanwhile";
    EXPECT_EQ(manifest_fetches, 2) << "one fetch for all the checks, one for the download";
    if (beside_held) {
      std::printf("[ measured ] sign-in, manifest %s: %.1f ms alone, %.1f ms beside %d held checks and a download\n",
                  kind_name, alone->count(), beside_held->count(), kChecks);
    } else {
      std::printf("[ measured ] sign-in, manifest %s: %.1f ms alone, no answer within 20 s beside %d held checks\n",
                  kind_name, alone->count(), kChecks);
    }
    // Once the server lets go, every check has the one answer (a failed fetch), and so has the download.
    std::optional<testing::RecordingResponder::Answer> first;
    for (const auto& check : checks) {
      ASSERT_TRUE(answered_within(check, std::chrono::seconds{30}));
      const auto answer = check->answers().front();
      EXPECT_FALSE(answer.ok);
      if (!first) first = answer;
      EXPECT_EQ(answer, *first) << "the same answer for every caller";
    }
    ASSERT_TRUE(answered_within(download, std::chrono::seconds{30}));
    EXPECT_FALSE(download->answers().front().ok);
    set_active_account(std::nullopt);
  }
}

}  // namespace
}  // namespace velno::updater
