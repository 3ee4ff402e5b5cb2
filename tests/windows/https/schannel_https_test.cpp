// The service client's HTTPS transport in the Windows build (libcurl on Schannel) under wine,
// against two local servers (tests/windows/wine-https-env.sh): a server is reached only when
// its chain ends in one of the roots the client was given, never because the Windows store
// trusts it.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/http.hpp"

namespace velno::api {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    ADD_FAILURE() << name << " is not set: run this test through tests/windows/wine-https-env.sh";
    return {};
  }
  return value;
}

std::string read_file(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  EXPECT_TRUE(in.good()) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The DER bytes of the first certificate of a PEM text.
std::vector<BYTE> der_of(const std::string& pem) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return {};
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) return {};
  der.resize(size);
  return der;
}

/// Whether the system's own chain engine (the Windows store) accepts `leaf_pem` as the
/// certificate of a TLS server named localhost.
bool windows_store_trusts_server(const std::string& leaf_pem) {
  const auto der = der_of(leaf_pem);
  PCCERT_CONTEXT leaf = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (leaf == nullptr) return false;
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool trusted = false;
  if (CertGetCertificateChain(nullptr, leaf, nullptr, nullptr, &chain_para, 0, nullptr, &chain)) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = const_cast<wchar_t*>(L"localhost");
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    trusted = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0;
    CertFreeCertificateChain(chain);
  }
  CertFreeCertificateContext(leaf);
  return trusted;
}

/// Authority B sits in the current user's Root store of the prefix for each test, as if the
/// user or another program had added it.
class SchannelHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto der = der_of(read_file(env("VELNO_WINE_HTTPS_STORE_CA")));
    ASSERT_FALSE(der.empty());
    root_store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    ASSERT_NE(root_store_, nullptr);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(root_store_, X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                 &added_));
  }
  void TearDown() override {
    if (added_ != nullptr) CertDeleteCertificateFromStore(added_);  // frees the context too
    if (root_store_ != nullptr) CertCloseStore(root_store_, 0);
  }

  static tl::expected<HttpResponse, TransportError> get(const std::string& roots, const std::string& port) {
    auto client = HttpClient::create(HttpConfig{.version = "0.0.0-test", .root_pem = roots});
    if (client == nullptr) return tl::unexpected{TransportError{TransportError::Stage::other, "no client"}};
    HttpRequest request;
    request.url = "https://localhost:" + port + "/v1/ping";
    return client->send(request);
  }

  HCERTSTORE root_store_ = nullptr;
  PCCERT_CONTEXT added_ = nullptr;
};

TEST_F(SchannelHttps, TheWindowsStoreTrustsAuthorityBsServer) {
  // The premise of the refusals below: the system itself would accept B's server.
  EXPECT_TRUE(windows_store_trusts_server(read_file(env("VELNO_WINE_HTTPS_STORE_LEAF"))));
}

TEST_F(SchannelHttps, AServerIsReachedOnlyWhenItsChainEndsInAGivenRoot) {
  const std::string a = read_file(env("VELNO_WINE_HTTPS_TRUSTED_CA"));
  const std::string b = read_file(env("VELNO_WINE_HTTPS_STORE_CA"));
  const std::string a_server = env("VELNO_WINE_HTTPS_TRUSTED_PORT");
  const std::string b_server = env("VELNO_WINE_HTTPS_STORE_PORT");
  struct Case {
    const char* name;
    const std::string& roots;
    const std::string& port;
    bool reached;
  };
  const Case cases[] = {
      {"A's server, A given (A is in no Windows store)", a, a_server, true},
      {"B's server, A given, B in the Windows store", a, b_server, false},
      {"B's server, B given", b, b_server, true},
      {"A's server, B given", b, a_server, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = get(c.roots, c.port);
    if (c.reached) {
      ASSERT_TRUE(answer.has_value()) << answer.error().text;
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body.view(), R"({"ok":true})");
    } else {
      ASSERT_FALSE(answer.has_value()) << "status " << answer->status;
      // A refused certificate is a failure to connect (NoNetwork for the service client).
      EXPECT_EQ(answer.error().stage, TransportError::Stage::connect) << answer.error().text;
    }
  }
}

}  // namespace
}  // namespace velno::api
