// Measures one update download as the updater does it, for bench/update-download.sh: the
// rise of the process's peak memory across the download, the download's time, and the time of
// the signature checks over the finished file. Prints figures; checks nothing.
//
//   velno-update-measure ENDPOINT PUBKEY_BASE64 ROOTS_PEM_FILE SIGNATURE_FILE
// The signature file is the package's, read again to time the checks over the stored file alone.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/update_installer.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long peak_kib() {
  std::ifstream status{"/proc/self/status"};
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Stands in for the install step: notes when the updater handed the file over, then times
// the whole verification again over the stored file (read in 64 KiB pieces, hashed, checked).
class TimingInstaller final : public velno::platform::UpdateInstaller {
 public:
  TimingInstaller(velno::updater::PublicKey key, velno::updater::Signature signature)
      : key_{key}, signature_{std::move(signature)} {}
  velno::Result<void> install(const std::filesystem::path& package, std::string_view) override {
    handed_over = Clock::now();
    size = std::filesystem::file_size(package);
    const auto start = Clock::now();
    velno::updater::StreamVerifier verifier{key_, signature_};
    std::ifstream in{package, std::ios::binary};
    std::string piece(64 * 1024, '\0');
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
      verifier.update(std::string_view{piece.data(), static_cast<std::size_t>(in.gcount())});
    }
    verified_again = verifier.finish(package).has_value();
    verify_seconds = seconds_since(start);
    return {};
  }
  Clock::time_point handed_over;
  std::uintmax_t size = 0;
  bool verified_again = false;
  double verify_seconds = 0;

 private:
  velno::updater::PublicKey key_;
  velno::updater::Signature signature_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: velno-update-measure ENDPOINT PUBKEY_BASE64 ROOTS_PEM_FILE SIGNATURE_FILE\n");
    return 2;
  }
  std::ifstream signature_file{argv[4]};
  std::stringstream signature_text;
  signature_text << signature_file.rdbuf();
  auto key = velno::updater::parse_public_key(argv[2]);
  auto signature = velno::updater::parse_signature(signature_text.str());
  if (!key || !signature) {
    std::fprintf(stderr, "the key or the signature does not read\n");
    return 2;
  }
  std::ifstream roots_file{argv[3]};
  std::stringstream roots;
  roots << roots_file.rdbuf();
  const std::string root_pem = roots.str();

  TimingInstaller installer{*key, *signature};
  velno::updater::UpdaterOptions options;
  options.endpoint = argv[1];
  options.pubkey = argv[2];
  options.root_pem = root_pem;
  options.current_version = "0.0.2";
  velno::updater::Updater updater{options, installer};

  // The manifest fetch and the TLS set-up are paid once before the baseline.
  if (auto checked = updater.check(); !checked || !*checked) {
    std::fprintf(stderr, "check failed: %s\n", checked ? "no update" : checked.error().message.c_str());
    return 1;
  }
  const long baseline = peak_kib();
  Clock::time_point finished;
  std::uint64_t received = 0;
  const auto start = Clock::now();
  auto installed = updater.download_and_install([&](const velno::updater::DownloadEvent& event) {
    if (event.kind == velno::updater::DownloadEvent::Kind::progress) received += event.chunk_length;
    if (event.kind == velno::updater::DownloadEvent::Kind::finished) finished = Clock::now();
  });
  const double total = seconds_since(start);
  if (!installed) {
    std::fprintf(stderr, "download_and_install failed: %s\n", installed.error().message.c_str());
    return 1;
  }
  const long peak = peak_kib();
  std::printf("package bytes:                      %llu\n", static_cast<unsigned long long>(installer.size));
  std::printf("progress bytes:                     %llu\n", static_cast<unsigned long long>(received));
  std::printf("peak memory before download (KiB):  %ld\n", baseline);
  std::printf("peak memory after install (KiB):    %ld\n", peak);
  std::printf("peak memory rise (MiB):             %.2f\n", static_cast<double>(peak - baseline) / 1024.0);
  std::printf("download, verify, hand over (s):    %.3f\n", total);
  std::printf("after the last byte: fsync + checks (s): %.3f\n",
              std::chrono::duration<double>(installer.handed_over - finished).count());
  std::printf("checks over the stored file alone (s): %.3f (%s)\n", installer.verify_seconds,
              installer.verified_again ? "verified" : "NOT verified");
  return 0;
}
