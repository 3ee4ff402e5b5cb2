#include "api/session.hpp"

#include <exception>
#include <future>

#include "common/paths.hpp"
#include "keystore/keystore.hpp"
#include "log.hpp"

namespace velno::api {

namespace {

constexpr std::string_view kTarget = "velno_lib::api";

std::optional<std::string> account_id_of(const Session& session) {
  if (session.user_id) return session.user_id;
  return session.email;
}

// The credential store runs as its own task on the blocking pool; a task that does not
// complete (here: one that throws) is reported the way a failed wait would be.
template <class Work>
auto run_credential_task(Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    return fail(AppError::unexpected(std::string{"wait for credential task: "} + e.what()));
  } catch (...) {
    return fail(AppError::unexpected("wait for credential task: unknown failure"));
  }
}

std::optional<Secret> read_stored_refresh_token(platform::CredentialStore& store) {
  try {
    return keystore::keystore_read_refresh_token(store);
  } catch (...) {
    return std::nullopt;  // a failed read task reads as "nothing stored"
  }
}

Result<Session> run_refresh(const SessionContext& ctx) {
  std::optional<Secret> stored = read_stored_refresh_token(ctx.credentials);
  if (!stored) return fail(AppError::session_expired("no hay sesión guardada"));

  Result<TokenResponse> tokens = [&] {
    ApiClient client = ctx.make_client();
    return refresh_tokens(client, RefreshRequest{std::move(*stored)});
  }();
  if (!tokens) return fail(tokens.error());

  // Rotation: the new token replaces the stored one before the session changes, so a
  // failure here leaves both the session and the store as they were.
  auto saved = store_refresh_token(ctx.credentials, tokens->refresh_token);
  if (!saved) return fail(saved.error());

  Session session = session_from_tokens(*tokens);
  if (std::optional<Session> current = snapshot_session(ctx.state)) {
    if (!session.user_id) session.user_id = current->user_id;
    if (!session.email) session.email = current->email;
    session.needs_onboarding = current->needs_onboarding;
  }
  replace_session(ctx.state, session);
  return session;
}

void sign_out(const SessionContext& ctx) {
  clear_session(ctx.state);
  (void)delete_stored_refresh_token(ctx.credentials);  // its own failure is not the answer
  emit_session_changed(ctx.emit, false, std::nullopt, false);
}

}  // namespace

// The refresh in progress: its outcome for every caller that joined, and whether one of
// them wants the user signed out when it fails.
struct SessionState::RefreshFlight {
  std::promise<Result<Session>> promise;
  std::shared_future<Result<Session>> outcome = promise.get_future().share();
  std::optional<Secret> started_with;  // the access token current when it began
  // Under SessionState::flight_mutex_:
  bool sign_out_on_failure = false;
  bool failed = false;
  std::once_flag signed_out;
};

// The rebuild from the stored token in progress: its answer for every caller that joined.
struct SessionState::RebuildFlight {
  std::promise<SessionInfo> promise;
  std::shared_future<SessionInfo> outcome = promise.get_future().share();
};

// Gives this file's free functions the state's private members.
struct SessionAccess {
  using Flight = SessionState::RefreshFlight;
  using Rebuild = SessionState::RebuildFlight;
  static Guarded<std::optional<Session>>& session(SessionState& s) { return s.session_; }
  static Guarded<std::vector<SessionInstalledListener>>& listeners(SessionState& s) { return s.listeners_; }
  static std::mutex& flight_mutex(SessionState& s) { return s.flight_mutex_; }
  static std::shared_ptr<Flight>& flight(SessionState& s) { return s.flight_; }
  static std::shared_ptr<Flight>& last_flight(SessionState& s) { return s.last_flight_; }
  static std::shared_ptr<Rebuild>& rebuild(SessionState& s) { return s.rebuild_; }
  static std::atomic<bool>& start_settled(SessionState& s) { return s.start_settled_; }
};

Session::Session() = default;
Session::Session(const Session&) = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(const Session&) = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

void SessionState::add_installed_listener(SessionInstalledListener listener) {
  auto guard = listeners_.lock();
  guard->push_back(std::move(listener));
}

SessionInfo session_info(const std::optional<Session>& session) {
  if (!session) return SessionInfo{};
  return SessionInfo{true, session->email, session->needs_onboarding};
}

Session session_from_tokens(const TokenResponse& tokens) {
  Session session;
  session.access_token = tokens.access_token;
  if (tokens.user) {
    session.user_id = tokens.user->id;
    session.email = tokens.user->email;
  }
  return session;
}

void replace_session(SessionState& state, Session session) {
  SessionAccess::start_settled(state) = true;
  const std::optional<std::string> account = account_id_of(session);
  const std::optional<std::string> previous = active_account();
  set_active_account(account);
  // The old session ends with this scope, destroyed once: reset() followed by the destructor
  // made g++ 12 at -O3 report the moved-out payload as maybe uninitialized.
  {
    std::optional<Session> previous_session{std::move(session)};
    {
      auto guard = SessionAccess::session(state).lock();  // a poisoned lock is taken over unchanged
      guard->swap(previous_session);
    }
  }  // the old session, wiped here, outside the lock
  if (!account) return;
  std::vector<SessionInstalledListener> listeners;
  {
    auto guard = SessionAccess::listeners(state).lock();
    listeners = *guard;
  }
  for (const auto& listener : listeners) listener(*account, previous != account);
}

void clear_session(SessionState& state) {
  SessionAccess::start_settled(state) = true;
  set_active_account(std::nullopt);
  std::optional<Session> swapped;
  {
    auto guard = SessionAccess::session(state).lock();
    guard->swap(swapped);
  }
}

std::optional<Session> snapshot_session(SessionState& state) {
  auto guard = SessionAccess::session(state).lock();
  return *guard;
}

std::optional<Secret> current_access_token(SessionState& state) {
  auto guard = SessionAccess::session(state).lock();
  if (!*guard) return std::nullopt;
  return (*guard)->access_token;
}

Result<Secret> require_access_token(SessionState& state) {
  std::optional<Secret> token = current_access_token(state);
  if (!token) return fail(AppError::unauthorized("no hay sesión iniciada"));
  return std::move(*token);
}

Result<void> store_refresh_token(platform::CredentialStore& store, Secret token) {
  return run_credential_task([&] { return keystore::keystore_save_refresh_token(store, std::move(token)); });
}

Result<void> delete_stored_refresh_token(platform::CredentialStore& store) {
  return run_credential_task([&] { return keystore::keystore_delete_refresh_token(store); });
}

namespace {

// The caller's part in the refresh: lead a new one, join the one in progress, or (with a
// rejected token that was already replaced) skip it and use the current token.
struct Part {
  std::shared_ptr<SessionAccess::Flight> flight;
  bool lead = false;
  std::optional<Secret> current;
};

Part join_or_lead(const SessionContext& ctx, const Secret* rejected) {
  std::lock_guard lock{SessionAccess::flight_mutex(ctx.state)};
  auto& flight = SessionAccess::flight(ctx.state);
  Part part;
  if (!flight) {
    std::optional<Secret> current = current_access_token(ctx.state);
    if (rejected != nullptr) {
      if (current && !(*current == *rejected)) {
        part.current = std::move(current);
        return part;
      }
      // Arriving after a refresh for the same token failed and signed the user out: share
      // that outcome instead of refreshing (and signing out) a second time.
      const auto& last = SessionAccess::last_flight(ctx.state);
      if (!current && last && last->failed && last->started_with && *last->started_with == *rejected) {
        part.flight = last;
        return part;
      }
    }
    flight = std::make_shared<SessionAccess::Flight>();
    flight->started_with = std::move(current);
    part.lead = true;
  }
  if (rejected != nullptr) flight->sign_out_on_failure = true;
  part.flight = flight;
  return part;
}

Result<Session> run_flight(const SessionContext& ctx, const std::shared_ptr<SessionAccess::Flight>& flight) {
  Result<Session> outcome = fail(AppError::unexpected("session refresh did not complete"));
  try {
    outcome = run_refresh(ctx);
  } catch (const std::exception& e) {
    outcome = fail(AppError::unexpected(std::string{"session refresh: "} + e.what()));
  }
  bool sign_out_now = false;
  {
    std::lock_guard lock{SessionAccess::flight_mutex(ctx.state)};
    sign_out_now = !outcome && flight->sign_out_on_failure;
  }
  // Signed out while the flight is still current, so that nobody starts a second refresh
  // with the token that was just refused.
  if (sign_out_now) std::call_once(flight->signed_out, [&] { sign_out(ctx); });
  flight->promise.set_value(outcome);
  {
    std::lock_guard lock{SessionAccess::flight_mutex(ctx.state)};
    flight->failed = !outcome;
    SessionAccess::last_flight(ctx.state) = std::exchange(SessionAccess::flight(ctx.state), nullptr);
  }
  return outcome;
}

Result<Session> take_part(const SessionContext& ctx, const Part& part) {
  return part.lead ? run_flight(ctx, part.flight) : part.flight->outcome.get();
}

}  // namespace

Result<Session> refresh_session(const SessionContext& ctx) { return take_part(ctx, join_or_lead(ctx, nullptr)); }

Result<Secret> refresh_or_sign_out(const SessionContext& ctx, const Secret& rejected_token) {
  Part part = join_or_lead(ctx, &rejected_token);
  if (part.current) return std::move(*part.current);
  Result<Session> refreshed = take_part(ctx, part);
  if (refreshed) return refreshed->access_token;
  // A caller that joined after the leader had decided still signs the user out, once.
  std::call_once(part.flight->signed_out, [&] { sign_out(ctx); });
  return fail(refreshed.error());
}

namespace {

// The leader's part of a rebuild: the refresh (shared with any refresh under way), then the
// account's needs_onboarding. A session installed meanwhile (a sign-in) is answered as it is.
SessionInfo run_rebuild(const SessionContext& ctx) {
  if (std::optional<Session> session = snapshot_session(ctx.state)) return session_info(session);
  Result<Session> refreshed = refresh_session(ctx);
  if (!refreshed) return SessionInfo{};  // signed out, silently: the stored token stays

  Session session = std::move(*refreshed);
  ApiClient client = ctx.make_client();
  auto me = fetch_me(client, session.access_token);
  if (me) {
    session.needs_onboarding = me->needs_onboarding;
    const SessionInfo info = session_info(session);
    replace_session(ctx.state, std::move(session));
    return info;
  }
  log::warn(kTarget, "no se pudo leer /v1/me al reconstruir sesión", {log::error(me.error())});
  return session_info(session);
}

}  // namespace

SessionInfo rebuild_session(const SessionContext& ctx) {
  if (std::optional<Session> session = snapshot_session(ctx.state)) return session_info(session);
  std::shared_ptr<SessionAccess::Rebuild> flight;
  bool lead = false;
  {
    std::lock_guard lock{SessionAccess::flight_mutex(ctx.state)};
    auto& current = SessionAccess::rebuild(ctx.state);
    if (!current) {
      current = std::make_shared<SessionAccess::Rebuild>();
      lead = true;
    }
    flight = current;
  }
  if (!lead) return flight->outcome.get();

  SessionInfo info;
  try {
    info = run_rebuild(ctx);
  } catch (const std::exception& e) {
    log::warn(kTarget, "session rebuild failed", {log::text("error", e.what())});
    info = session_info(snapshot_session(ctx.state));
  } catch (...) {  // whatever happened, the callers that joined get an answer
    log::warn(kTarget, "session rebuild failed", {log::text("error", "unknown failure")});
    info = session_info(snapshot_session(ctx.state));
  }
  {
    std::lock_guard lock{SessionAccess::flight_mutex(ctx.state)};
    SessionAccess::rebuild(ctx.state) = nullptr;
    SessionAccess::start_settled(ctx.state) = true;
  }
  flight->promise.set_value(info);
  return info;
}

Result<Secret> access_token_for_call(const SessionContext& ctx) {
  Result<Secret> token = require_access_token(ctx.state);
  if (token || SessionAccess::start_settled(ctx.state)) return token;
  (void)rebuild_session(ctx);
  return require_access_token(ctx.state);
}

void emit_session_changed(const SessionChangedEmitter& emit, bool logged_in, std::optional<std::string> email,
                          bool needs_onboarding) {
  if (!emit) return;
  const SessionInfo payload{logged_in, std::move(email), needs_onboarding};
  Result<void> emitted = [&]() -> Result<void> {
    try {
      return emit(payload);
    } catch (const std::exception& e) {
      return fail(AppError::unexpected(e.what()));
    }
  }();
  if (!emitted) log::warn(kTarget, "failed to emit SessionChanged", {log::error(emitted.error())});
}

}  // namespace velno::api
