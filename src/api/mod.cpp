#include "api/mod.hpp"

#include "log.hpp"

namespace velno::api {

namespace {

constexpr std::string_view kTarget = "velno_lib::api";

Credentials credentials_of(std::string_view email, std::string_view password) {
  return Credentials{std::string{email}, Secret{password}};
}

}  // namespace

Result<void> auth_signup(const SessionContext& ctx, std::string_view email, std::string_view password) {
  ApiClient client = ctx.make_client();
  return signup(client, credentials_of(email, password));
}

Result<SessionInfo> auth_login(const SessionContext& ctx, std::string_view email, std::string_view password) {
  Result<TokenResponse> tokens = [&] {
    ApiClient client = ctx.make_client();
    return login(client, credentials_of(email, password));
  }();
  if (!tokens) return fail(tokens.error());

  auto saved = store_refresh_token(ctx.credentials, tokens->refresh_token);
  if (!saved) return fail(saved.error());

  Session session = session_from_tokens(*tokens);
  {
    ApiClient client = ctx.make_client();
    auto me = fetch_me(client, session.access_token);
    if (me) {
      session.needs_onboarding = me->needs_onboarding;
    } else {
      log::warn(kTarget, "no se pudo leer /v1/me tras login", {log::error(me.error())});
    }
  }
  const SessionInfo info = session_info(session);
  replace_session(ctx.state, std::move(session));
  emit_session_changed(ctx.emit, true, info.email, info.needs_onboarding);
  return info;
}

Result<void> auth_recover(const SessionContext& ctx, std::string_view email) {
  ApiClient client = ctx.make_client();
  return recover(client, RecoverRequest{std::string{email}});
}

Result<void> auth_logout(const SessionContext& ctx) {
  auto deleted = delete_stored_refresh_token(ctx.credentials);
  if (!deleted) return fail(deleted.error());
  clear_session(ctx.state);
  emit_session_changed(ctx.emit, false, std::nullopt, false);
  return {};
}

Result<void> auth_complete_onboarding(const SessionContext& ctx) {
  auto posted = authorised_call(
      ctx, [](ApiClient& client, const Secret& token) { return post_onboarding_complete(client, token); });
  if (!posted) return fail(posted.error());
  // The session may have ended while the request was under way: then nothing changes.
  std::optional<Session> session = snapshot_session(ctx.state);
  if (!session) return {};
  session->needs_onboarding = false;
  const std::optional<std::string> email = session->email;
  replace_session(ctx.state, std::move(*session));
  emit_session_changed(ctx.emit, true, email, false);
  return {};
}

SessionInfo session_status(const SessionContext& ctx) {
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

}  // namespace velno::api
