// The trust of the service client's TLS connections: the root certificates built into the
// application, read once per root set, the only certificates a server may chain to. How they
// reach a libcurl handle depends on the TLS library libcurl was built with: one source file per
// library (tls_trust_openssl.cpp here, the Schannel form in platform/windows).
#pragma once

#include <memory>
#include <string_view>

namespace velno::api {

class TlsTrust {
 public:
  virtual ~TlsTrust() = default;
  /// Sets the trust options on a libcurl easy handle (a CURL*), after each reset of it and
  /// before its transfer. false: an option was refused. Any thread; the trust is shared.
  virtual bool apply(void* easy) const = 0;
  /// Reads the roots now, if this trust reads them at all, so that the first apply() finds them
  /// read. Any thread; at most one read ever happens, and an apply() meanwhile waits for it.
  virtual void prepare() const {}
  /// True once the roots have been read (always true for a trust that reads nothing itself).
  virtual bool prepared() const { return true; }
};

/// The trust of the PEM root set `root_pem` (copied). The certificates are read by prepare() or
/// the first apply(), not here, so that building a client never parses them on the caller's thread.
std::shared_ptr<const TlsTrust> make_tls_trust(std::string_view root_pem);

}  // namespace velno::api
