// The trust on libcurl built with Schannel: the PEM text of the root set handed to each handle,
// which Schannel reads as the only certificates a server may chain to (no system store).
#include <curl/curl.h>

#include <memory>
#include <string>

#include "api/tls_trust.hpp"

namespace velno::api {

namespace {

class SchannelTrust final : public TlsTrust {
 public:
  explicit SchannelTrust(std::string_view root_pem) : pem_{root_pem} {}

  bool apply(void* handle) const override {
    CURL* easy = static_cast<CURL*>(handle);
    const curl_blob roots{const_cast<char*>(pem_.data()), pem_.size(), CURL_BLOB_NOCOPY};
    // Clearing a path the TLS library does not support is refused, and leaves nothing set.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
    return curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &roots) == CURLE_OK;
  }

 private:
  std::string pem_;
};

}  // namespace

std::shared_ptr<const TlsTrust> make_tls_trust(std::string_view root_pem) {
  return std::make_shared<const SchannelTrust>(root_pem);
}

}  // namespace velno::api
