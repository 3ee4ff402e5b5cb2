// The signed-in account: the in-memory session, the active account id it sets, the refresh
// token in the credential store, the one shared token refresh, the forced sign-out, the
// authorised-call rule and "session-changed". Functions that reach the service or the
// credential store block: run them on the blocking pool. All of them may be called from any
// thread; locks are held only to copy or swap a value.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "api/client.hpp"
#include "common/guarded.hpp"
#include "common/secret.hpp"
#include "common/types.hpp"
#include "error.hpp"

namespace velno::platform {
class CredentialStore;
}

namespace velno::api {

struct Session {
  // Out of line: g++ 12 reports a false "may be used uninitialized" when it inlines the
  // destruction of an optional<Session>.
  Session();
  Session(const Session&);
  Session(Session&&) noexcept;
  Session& operator=(const Session&);
  Session& operator=(Session&&) noexcept;
  ~Session();

  Secret access_token;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  bool needs_onboarding = false;
};

/// Called after a session was installed for an account, with the account id (the user id,
/// else the e-mail) and whether it differs from the account active before. Runs on the
/// installing thread, outside every lock; it must not block for long.
using SessionInstalledListener = std::function<void(const std::string& account_id, bool account_changed)>;

/// Shared state: one lock around the optional session, plus the refresh in progress.
class SessionState {
 public:
  SessionState() = default;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  void add_installed_listener(SessionInstalledListener listener);

 private:
  friend struct SessionAccess;
  struct RefreshFlight;
  struct RebuildFlight;
  Guarded<std::optional<Session>> session_;
  Guarded<std::vector<SessionInstalledListener>> listeners_;
  std::mutex flight_mutex_;
  std::shared_ptr<RefreshFlight> flight_;       // the refresh in progress, if any
  std::shared_ptr<RefreshFlight> last_flight_;  // the one that ended last
  std::shared_ptr<RebuildFlight> rebuild_;      // the rebuild from the stored token in progress, if any
  // Whether the session stored at start has been dealt with: a rebuild ended, or a session was
  // installed or cleared. Until then an authorised call without a session waits for the rebuild.
  std::atomic<bool> start_settled_{false};
};

/// Emits "session-changed" with the given payload; the event layer answers its failure.
using SessionChangedEmitter = std::function<Result<void>(const SessionInfo&)>;

/// What the session operations and the account commands work with.
struct SessionContext {
  SessionState& state;
  platform::CredentialStore& credentials;
  ClientFactory make_client;
  SessionChangedEmitter emit;
};

SessionInfo session_info(const std::optional<Session>& session);
Session session_from_tokens(const TokenResponse& tokens);

/// Sets the active account id (user id, else e-mail, else none), then installs `session`,
/// then calls the installed listeners when there is an account id.
void replace_session(SessionState& state, Session session);
/// Clears the active account id, then the session.
void clear_session(SessionState& state);
std::optional<Session> snapshot_session(SessionState& state);
std::optional<Secret> current_access_token(SessionState& state);
/// `Unauthorized` "no hay sesión iniciada" without a session; never touches the network.
Result<Secret> require_access_token(SessionState& state);

/// Saves or deletes the stored refresh token (blocking). A store that throws is reported as
/// `Unexpected` "wait for credential task: <what>".
Result<void> store_refresh_token(platform::CredentialStore& store, Secret token);
Result<void> delete_stored_refresh_token(platform::CredentialStore& store);

/// Exchanges the stored refresh token, stores the rotated one and installs the new session.
/// Only one refresh runs at a time: a caller that arrives while one is in progress waits for
/// it and shares its outcome. Emits nothing.
Result<Session> refresh_session(const SessionContext& ctx);

/// The token to retry a call with after the service refused `rejected_token`: the current
/// token when another caller already replaced it, else a shared refresh's new token. When
/// the refresh fails for any reason the user is signed out (session cleared, stored token
/// deleted, "session-changed" {false, null, false}) once, and its error is returned.
Result<Secret> refresh_or_sign_out(const SessionContext& ctx, const Secret& rejected_token);

/// The session rebuilt from the stored refresh token, as the main page finds it when it loads:
/// refresh_session, then the account (/v1/me) for `needs_onboarding`, installed. A session
/// already in memory is answered as it is. Concurrent callers share one rebuild. Never fails:
/// a rebuild that cannot be done answers signed out and leaves the stored token alone. Emits
/// nothing.
SessionInfo rebuild_session(const SessionContext& ctx);

/// The token of an authorised call. Without a session, as long as the session stored at start
/// has not been dealt with yet, the rebuild is run (or joined) first: the main page's first
/// calls are sent before its session_status and must find the stored session. After that
/// (a rebuild ended, a sign-in, a sign-out) it is require_access_token: no store, no network.
Result<Secret> access_token_for_call(const SessionContext& ctx);

/// Emits "session-changed"; a failure is logged as WARN "failed to emit SessionChanged"
/// and otherwise ignored.
void emit_session_changed(const SessionChangedEmitter& emit, bool logged_in, std::optional<std::string> email,
                          bool needs_onboarding);

/// The authorised-call rule: without a session `Unauthorized` at once (once the start-up
/// rebuild is over, see access_token_for_call); the call with the
/// current token on a new client; on `Unauthorized`, refresh_or_sign_out and one retry on
/// another new client, whose outcome is final. `call(ApiClient&, const Secret& token)`.
template <class Call>
auto authorised_call(const SessionContext& ctx, Call&& call) -> std::invoke_result_t<Call&, ApiClient&, const Secret&> {
  auto token = access_token_for_call(ctx);
  if (!token) return fail(token.error());
  {
    ApiClient client = ctx.make_client();
    auto first = call(client, *token);
    if (first || first.error().kind() != ErrorKind::unauthorized) return first;
  }
  auto fresh = refresh_or_sign_out(ctx, *token);
  if (!fresh) return fail(fresh.error());
  ApiClient client = ctx.make_client();
  return call(client, *fresh);
}

}  // namespace velno::api
