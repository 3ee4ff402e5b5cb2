#include "integration/service_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "common/paths.hpp"

namespace velno::testing {

namespace {

namespace fs = std::filesystem;

bool read_until_blank_line(int fd, std::string& head) {
  char buffer[512];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > 8192) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Made by the build (tests/CMakeLists.txt), read only here.
const ServerCertificates& trusted_certificates() {
  static const ServerCertificates certificates{fs::path{VELNO_TEST_CERTS_DIR} / "trusted" / "cert.pem",
                                               fs::path{VELNO_TEST_CERTS_DIR} / "trusted" / "key.pem"};
  return certificates;
}
const ServerCertificates& untrusted_certificates() {
  static const ServerCertificates certificates{fs::path{VELNO_TEST_CERTS_DIR} / "untrusted" / "cert.pem",
                                               fs::path{VELNO_TEST_CERTS_DIR} / "untrusted" / "key.pem"};
  return certificates;
}

std::string_view test_roots() {
  static const std::string roots = std::string{api::public_web_roots()} + "\n" + std::string{test_ca_pem()};
  return roots;
}

std::unique_ptr<fake_service::FakeService> start_fake_service(const ServerCertificates& certificates) {
  fake_service::Options options;
  options.cert_file = certificates.cert;
  options.key_file = certificates.key;
  options.hang_limit = std::chrono::seconds{30};
  auto started = fake_service::FakeService::start(options);
  if (!started) throw std::runtime_error{fmt_app_error(started.error())};
  return std::move(*started);
}

void ServiceTest::SetUp() {
  set_active_account(std::nullopt);
  service_ = start_fake_service(trusted_certificates());
}

void ServiceTest::TearDown() {
  service_.reset();
  set_active_account(std::nullopt);
}

api::ClientConfig ServiceTest::config() const {
  api::ClientConfig config;
  config.base_url = service_->base_url();
  config.root_pem = test_roots();
  return config;
}

api::ClientFactory ServiceTest::factory() const {
  return [config = config()] { return api::ApiClient{config}; };
}

api::SessionContext ServiceTest::context() {
  return api::SessionContext{state_, credentials_, factory(), [this](const SessionInfo& info) -> Result<void> {
                               std::lock_guard lock{events_mutex_};
                               events_.push_back(info);
                               if (fail_emit_) return fail(AppError::unexpected("no window to emit to"));
                               return {};
                             }};
}

std::vector<SessionInfo> ServiceTest::events() const {
  std::lock_guard lock{events_mutex_};
  return events_;
}

std::vector<fake_service::RecordedRequest> ServiceTest::requests_to(std::string_view path) const {
  std::vector<fake_service::RecordedRequest> out;
  for (auto& r : service_->requests()) {
    if (std::string_view{r.target}.substr(0, r.target.find('?')) == path) out.push_back(r);
  }
  return out;
}

// ---------------------------------------------------------------------------------------

ConnectProxy::ConnectProxy(Mode mode) : mode_{mode} {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error{"proxy: cannot listen on 127.0.0.1"};
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread{[this] { accept_loop(); }};
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock{mutex_};
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

std::vector<std::string> ConnectProxy::connect_targets() const {
  std::lock_guard lock{mutex_};
  return targets_;
}

void ConnectProxy::accept_loop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock{mutex_};
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client) {
  std::string head;
  if (!read_until_blank_line(client, head)) {
    ::close(client);
    return;
  }
  const std::string request_line = head.substr(0, head.find("\r\n"));
  std::string target;
  if (request_line.rfind("CONNECT ", 0) == 0) target = request_line.substr(8, request_line.find(' ', 8) - 8);
  {
    std::lock_guard lock{mutex_};
    targets_.push_back(target);
  }
  const std::size_t colon = target.rfind(':');
  if (mode_ == Mode::refuse || target.rfind("127.0.0.1:", 0) != 0 || colon == std::string::npos) {
    write_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    ::close(client);
    return;
  }
  const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1))));
  if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    write_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    if (upstream >= 0) ::close(upstream);
    ::close(client);
    return;
  }
  write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  char buffer[16384];
  bool open = true;
  while (open && !stopping_) {
    pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
      open = n > 0 && write_all(i == 0 ? upstream : client, {buffer, static_cast<std::size_t>(n)});
    }
  }
  ::close(upstream);
  ::close(client);
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>{old});
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace velno::testing
