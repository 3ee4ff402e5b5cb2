// Support for in-process tests against the local stand-in of the service: server
// certificates signed at test time by the test authority, the roots the test build trusts,
// a fixture with a running service, a session context with a fake credential store, and a
// small CONNECT proxy for the proxy rules.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/client.hpp"
#include "api/session.hpp"
#include "common/types.hpp"
#include "fake_service.hpp"
#include "fakes/fake_credentials.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/test_ca.hpp"

namespace velno::testing {

struct ServerCertificates {
  std::filesystem::path cert;
  std::filesystem::path key;
};
/// A certificate for localhost and 127.0.0.1 signed by the test authority (made by the build).
const ServerCertificates& trusted_certificates();
/// A self-signed certificate no trusted authority vouches for.
const ServerCertificates& untrusted_certificates();
/// The public root set plus the test authority.
std::string_view test_roots();

std::unique_ptr<fake_service::FakeService> start_fake_service(const ServerCertificates& certificates);

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  api::ClientConfig config() const;
  api::ClientFactory factory() const;
  api::SessionContext context();
  std::vector<SessionInfo> events() const;
  /// Requests the service received on `path` (raw path, no query).
  std::vector<fake_service::RecordedRequest> requests_to(std::string_view path) const;

  std::unique_ptr<fake_service::FakeService> service_;
  api::SessionState state_;
  FakeCredentials credentials_;
  LogCapture log_;
  mutable std::mutex events_mutex_;
  std::vector<SessionInfo> events_;
  bool fail_emit_ = false;
};

/// A CONNECT proxy on 127.0.0.1 that tunnels to 127.0.0.1 only, or refuses every tunnel.
class ConnectProxy {
 public:
  enum class Mode { tunnel, refuse };
  explicit ConnectProxy(Mode mode);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::vector<std::string> connect_targets() const;

 private:
  void accept_loop();
  void serve(int client);

  Mode mode_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::string> targets_;
};

/// Sets or clears environment variables for one scope and restores them after.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values);
  ~ScopedEnv();

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velno::testing
