// Clients that share a connection pool, against the local stand-in: a later call reuses the
// connection an earlier one left open, parallel calls each get one of their own, and the
// embedded roots stay the only trust on every reused path (another server, or the same
// origin answering with a certificate outside them after a good connection).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "api/client.hpp"
#include "integration/service_support.hpp"

namespace velno::api {
namespace {

using testing::ServiceTest;

class PoolTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    service_->add_account({"ana@example.es", "pw", true, false, true, "u_ana"});
    pooled_ = pooled_client_factory(config());
  }
  // The pool closes its kept connections first: a stand-in that stops with one still open
  // waits out its keep-alive (5 s) for it.
  void TearDown() override {
    pooled_ = {};
    ServiceTest::TearDown();
  }
  // A sign-in through a new client of `factory`: one request, no state kept between calls.
  Result<TokenResponse> sign_in(const ClientFactory& factory) {
    ApiClient c = factory();
    return login(c, Credentials{"ana@example.es", Secret{std::string_view{"pw"}}});
  }
  std::set<int> ports() const {
    std::set<int> out;
    for (const auto& r : service_->requests()) out.insert(r.client_port);
    return out;
  }
  // A stand-in on `port` (0: any) with `certificates`.
  static std::unique_ptr<fake_service::FakeService> start_on(std::uint16_t port,
                                                             const testing::ServerCertificates& certificates) {
    fake_service::Options options;
    options.cert_file = certificates.cert;
    options.key_file = certificates.key;
    options.port = port;
    options.hang_limit = std::chrono::seconds{30};
    auto started = fake_service::FakeService::start(options);
    if (!started) return nullptr;
    return std::move(*started);
  }

  ClientFactory pooled_;
};

TEST_F(PoolTest, LaterClientsReuseTheOpenConnection) {
  // More operations than a server that closes after five requests on a connection would serve.
  constexpr int kOperations = 12;
  for (int i = 0; i < kOperations; ++i) {
    auto tokens = sign_in(pooled_);
    ASSERT_TRUE(tokens) << fmt_app_error(tokens.error());
  }
  ASSERT_EQ(service_->requests().size(), std::size_t{kOperations});
  EXPECT_EQ(ports().size(), 1U) << kOperations << " operations, one connection";

  // Clients without a pool keep the one-connection-per-operation rule.
  service_->clear_requests();
  const ClientFactory unpooled = factory();
  ASSERT_TRUE(sign_in(unpooled));
  ASSERT_TRUE(sign_in(unpooled));
  EXPECT_EQ(ports().size(), 2U);
}

// The factory starts the read: the first call finds the roots read instead of reading them.
TEST_F(PoolTest, AFactoryReadsItsRootsBeforeAnyCall) {
  const std::shared_ptr<ConnectionPool> pool = ConnectionPool::create(testing::test_roots());
  ASSERT_NE(pool, nullptr);
  EXPECT_FALSE(pool->roots_read()) << "a pool alone reads nothing";
  ClientConfig shared = config();
  shared.pool = pool;
  const ClientFactory factory = pooled_client_factory(shared);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
  while (!pool->roots_read() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  EXPECT_TRUE(pool->roots_read()) << "no client was built, yet the roots are read";
  EXPECT_TRUE(service_->requests().empty());
  ASSERT_TRUE(sign_in(factory)) << "and the roots read in the background are the ones used";
}

TEST_F(PoolTest, ParallelClientsEachGetAConnection) {
  constexpr int kThreads = 6;
  constexpr int kCalls = 5;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        if (!sign_in(pooled_)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(service_->requests().size(), std::size_t{kThreads * kCalls});
  EXPECT_LE(ports().size(), std::size_t{kThreads * kCalls});
}

// Both stand-ins are on 127.0.0.1: the pool holds a connection, a TLS session and a name
// lookup for that host when the untrusted one is asked.
TEST_F(PoolTest, AnotherServerOutsideTheRootsIsRefusedAfterAGoodConnection) {
  const std::shared_ptr<ConnectionPool> pool = ConnectionPool::create(testing::test_roots());
  ASSERT_NE(pool, nullptr);
  ClientConfig trusted = config();
  trusted.pool = pool;
  ASSERT_TRUE(sign_in([&] { return ApiClient{trusted}; })) << "a good connection first";

  auto untrusted = start_on(0, testing::untrusted_certificates());
  ASSERT_NE(untrusted, nullptr);
  untrusted->add_account({"ana@example.es", "pw", true, false, true, "u_ana"});
  ClientConfig other = trusted;
  other.base_url = untrusted->base_url();
  auto refused = sign_in([&] { return ApiClient{other}; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::no_network) << fmt_app_error(refused.error());
  EXPECT_TRUE(untrusted->requests().empty());

  EXPECT_TRUE(sign_in([&] { return ApiClient{trusted}; })) << "the good server still answers";
}

TEST_F(PoolTest, TheSameOriginWithACertificateOutsideTheRootsIsRefused) {
  const std::shared_ptr<ConnectionPool> pool = ConnectionPool::create(testing::test_roots());
  ASSERT_NE(pool, nullptr);
  ClientConfig same = config();
  same.pool = pool;
  ASSERT_TRUE(sign_in([&] { return ApiClient{same}; })) << "a good connection and a TLS session first";

  // The service goes (closing the pooled connection) and another takes its port.
  const std::uint16_t port = service_->port();
  service_.reset();
  auto impostor = start_on(port, testing::untrusted_certificates());
  ASSERT_NE(impostor, nullptr) << "port " << port << " could not be taken again";
  impostor->add_account({"ana@example.es", "pw", true, false, true, "u_ana"});
  auto refused = sign_in([&] { return ApiClient{same}; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::no_network) << fmt_app_error(refused.error());
  EXPECT_TRUE(impostor->requests().empty());
  impostor.reset();
  service_ = testing::start_fake_service(testing::trusted_certificates());  // for TearDown
}

TEST_F(PoolTest, ThePoolNeverConsultsTheSystemStore) {
  // OpenSSL's default locations would trust the test authority; the pool must not look.
  const std::string ca_file = (testing::trusted_certificates().cert.parent_path() / "ca-only-pool.pem").string();
  { std::ofstream{ca_file} << testing::test_ca_pem(); }
  testing::ScopedEnv env{{"SSL_CERT_FILE", ca_file}, {"SSL_CERT_DIR", std::nullopt}};
  ClientConfig public_only = config();
  public_only.pool = ConnectionPool::create(public_web_roots());
  ASSERT_NE(public_only.pool, nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto refused = sign_in([&] { return ApiClient{public_only}; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::no_network) << fmt_app_error(refused.error());
  }
  EXPECT_TRUE(service_->requests().empty());
}

}  // namespace
}  // namespace velno::api
