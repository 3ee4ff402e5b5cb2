// The trust on libcurl built with OpenSSL: the root set is read once into an X509_STORE that
// every new TLS context of every handle shares (libcurl would otherwise read the whole PEM text
// again for each connection). On libcurl with another TLS library the PEM text itself is handed
// over, read by libcurl per connection.
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "api/tls_trust.hpp"

namespace velno::api {

namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

struct InfosFree {
  void operator()(STACK_OF(X509_INFO) * infos) const { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
};

// Every certificate of the PEM text, with the store flags libcurl gives the stores it builds
// itself; nullptr when the text cannot be read whole or holds no certificate (libcurl then
// reads it itself and fails the connection the same way).
StorePtr read_store(const std::string& pem) {
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  std::unique_ptr<BIO, BioFree> bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
  if (!bio) return nullptr;
  std::unique_ptr<STACK_OF(X509_INFO), InfosFree> infos{PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr)};
  if (!infos) return nullptr;
  StorePtr store{X509_STORE_new()};
  if (!store) return nullptr;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info->x509 == nullptr) continue;
    if (X509_STORE_add_cert(store.get(), info->x509) != 1) return nullptr;
    ++added;
  }
  if (added == 0) return nullptr;
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

// Called by libcurl for each new TLS context, after it has set up its own (empty) store.
extern "C" CURLcode install_store(CURL*, void* ssl_ctx, void* store) {
  // set1: the context takes its own reference, so the store outlives any one context.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

class OpenSslTrust final : public TlsTrust {
 public:
  explicit OpenSslTrust(std::string_view root_pem) : pem_{root_pem} {}

  bool apply(void* handle) const override {
    CURL* easy = static_cast<CURL*>(handle);
    prepare();
    // Neither the system bundle nor the system folder. Clearing a path the TLS library does not
    // support is refused, and leaves nothing set.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr);
    // A TLS proxy (rare) gets the text, read per proxy connection as before.
    const curl_blob roots{const_cast<char*>(pem_.data()), pem_.size(), CURL_BLOB_NOCOPY};
    const bool ok = curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &roots) == CURLE_OK;
    if (store_ && curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &install_store) == CURLE_OK) {
      return ok && curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, store_.get()) == CURLE_OK;
    }
    return ok && curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots) == CURLE_OK;
  }

  void prepare() const override {
    std::call_once(read_once_, [this] {
      store_ = read_store(pem_);
      // The TLS library's first context loads its configuration and algorithm tables, process
      // wide; done here, the first connection's own context costs what every later one does.
      SSL_CTX_free(SSL_CTX_new(TLS_client_method()));
      read_.store(true, std::memory_order_release);
    });
  }

  bool prepared() const override { return read_.load(std::memory_order_acquire); }

 private:
  std::string pem_;
  mutable std::once_flag read_once_;
  mutable StorePtr store_;
  mutable std::atomic<bool> read_{false};
};

}  // namespace

std::shared_ptr<const TlsTrust> make_tls_trust(std::string_view root_pem) {
  return std::make_shared<const OpenSslTrust>(root_pem);
}

}  // namespace velno::api
