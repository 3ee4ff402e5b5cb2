/*
 * Runs the main window's account, history and personalization commands against the service. Each
 * account command makes its own ApiClient from the context. Sign-in and sign-out also update the
 * shared session in ctx.state and announce the change through ctx.emit, always after the
 * credential store has been written. The history and personalization commands each wrap one
 * service call in authorised_call through one of three helpers. The helper decides the answer: the
 * result as JSON, the literal null, or the new id as a JSON string.
 */
#include "api/mod.hpp"

#include "api/history.hpp"
#include "common/json.hpp"
#include "log.hpp"

namespace velno::api {

namespace {

// Log target for the warnings written by these commands.
constexpr std::string_view kTarget = "velno_lib::api";

// Copies the email and wraps the password in a Secret, so the Credentials value owns both and does
// not depend on the caller's views.
Credentials credentials_of(std::string_view email, std::string_view password) {
  return Credentials{std::string{email}, Secret{password}};
}

// The one service call of a history or personalization command under the authorised-call
// rule, its success written as the command's JSON answer.
template <class Call>
Result<std::string> answer_json(const SessionContext& ctx, Call call) {
  auto result = authorised_call(ctx, call);
  if (!result) return fail(result.error());
  // The to_json overload is picked by the type the call returns.
  return to_json(*result);
}

// For calls whose success carries no value. A successful call answers the JSON literal null, and a
// failed one passes its error on unchanged.
template <class Call>
Result<std::string> answer_null(const SessionContext& ctx, Call call) {
  auto result = authorised_call(ctx, call);
  if (!result) return fail(result.error());
  return std::string{"null"};
}

// For create calls whose success is the new id as plain text. The id is written with quotes so the
// answer is a JSON string rather than bare text.
template <class Call>
Result<std::string> answer_new_id(const SessionContext& ctx, Call call) {
  auto id = authorised_call(ctx, call);
  if (!id) return fail(id.error());
  std::string out;
  json::append_quoted(out, *id);
  return out;
}

}  // namespace

// Sign-up only sends the credentials. It neither touches the session nor emits anything.
Result<void> auth_signup(const SessionContext& ctx, std::string_view email, std::string_view password) {
  ApiClient client = ctx.make_client();
  return signup(client, credentials_of(email, password));
}

Result<SessionInfo> auth_login(const SessionContext& ctx, std::string_view email, std::string_view password) {
  // This client exists only for the login request; a second client is made later for the /v1/me
  // read.
  Result<TokenResponse> tokens = [&] {
    ApiClient client = ctx.make_client();
    return login(client, credentials_of(email, password));
  }();
  if (!tokens) return fail(tokens.error());

  // The refresh token is stored before any session is installed. If storing fails, the command
  // fails and the session state and listeners are left as they were.
  auto saved = store_refresh_token(ctx.credentials, tokens->refresh_token);
  if (!saved) return fail(saved.error());

  // needs_onboarding keeps whatever session_from_tokens gave it unless the /v1/me read below
  // succeeds.
  Session session = session_from_tokens(*tokens);
  {
    ApiClient client = ctx.make_client();
    auto me = fetch_me(client, session.access_token);
    // A failed /v1/me read does not fail the sign-in. It is only logged, and the session keeps its
    // onboarding flag.
    if (me) {
      session.needs_onboarding = me->needs_onboarding;
    } else {
      log::warn(kTarget, "no se pudo leer /v1/me tras login", {log::error(me.error())});
    }
  }
  // The info is taken before the session is moved into the shared state, because the local session
  // is moved-from afterwards.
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
  // The stored token is deleted first. If that fails, the session stays in place and no change is
  // emitted.
  auto deleted = delete_stored_refresh_token(ctx.credentials);
  if (!deleted) return fail(deleted.error());
  clear_session(ctx.state);
  emit_session_changed(ctx.emit, false, std::nullopt, false);
  return {};
}

Result<void> auth_complete_onboarding(const SessionContext& ctx) {
  // The onboarding post runs under the authorised-call rule; its success value is not used.
  auto posted = authorised_call(
      ctx, [](ApiClient& client, const Secret& token) { return post_onboarding_complete(client, token); });
  if (!posted) return fail(posted.error());
  // The session may have ended while the request was under way: then nothing changes.
  std::optional<Session> session = snapshot_session(ctx.state);
  if (!session) return {};
  // The flag is changed on a copy taken from the state, and that copy then replaces the stored
  // session.
  session->needs_onboarding = false;
  // The email is copied here because the session is moved into the state on the next line.
  const std::optional<std::string> email = session->email;
  replace_session(ctx.state, std::move(*session));
  emit_session_changed(ctx.emit, true, email, false);
  return {};
}

// Delegates to rebuild_session with no failure path of its own.
SessionInfo session_status(const SessionContext& ctx) { return rebuild_session(ctx); }

Result<std::string> history_list(const SessionContext& ctx, std::uint32_t limit,
                                 const std::optional<std::string>& before, const std::optional<std::string>& q) {
  // Each lambda receives the client and token that authorised_call supplies, and forwards the
  // command's own arguments to one service call.
  return answer_json(ctx, [&](ApiClient& c, const Secret& t) { return fetch_history_page(c, t, limit, before, q); });
}

Result<std::string> history_stats(const SessionContext& ctx, std::string_view tz) {
  return answer_json(ctx, [&](ApiClient& c, const Secret& t) { return fetch_history_stats(c, t, tz); });
}

Result<std::string> history_delete(const SessionContext& ctx, std::string_view id) {
  return answer_null(ctx, [&](ApiClient& c, const Secret& t) { return delete_history_item(c, t, id); });
}

Result<std::string> personalization_get_profile(const SessionContext& ctx) {
  return answer_json(ctx, [](ApiClient& c, const Secret& t) { return fetch_profile(c, t); });
}

Result<std::string> personalization_set_profile(const SessionContext& ctx, std::string_view body) {
  // The profile is built outside the lambda, which captures it by reference. The page's body text
  // becomes the profile body as given.
  const Profile profile{std::string{body}};
  return answer_null(ctx, [&](ApiClient& c, const Secret& t) { return put_profile(c, t, profile); });
}

Result<std::string> personalization_list_profile_traits(const SessionContext& ctx) {
  return answer_json(ctx, [](ApiClient& c, const Secret& t) { return list_profile_traits(c, t); });
}

Result<std::string> personalization_delete_profile_trait(const SessionContext& ctx, std::string_view id) {
  return answer_null(ctx, [&](ApiClient& c, const Secret& t) { return delete_profile_trait(c, t, id); });
}

Result<std::string> personalization_reset_profile(const SessionContext& ctx) {
  return answer_null(ctx, [](ApiClient& c, const Secret& t) { return delete_all_profile_traits(c, t); });
}

Result<std::string> personalization_list_preferences(const SessionContext& ctx) {
  return answer_json(ctx, [](ApiClient& c, const Secret& t) { return list_preferences(c, t); });
}

Result<std::string> personalization_create_preference(const SessionContext& ctx, const PreferenceInput& pref) {
  // Creates answer the new id as a JSON string; updates and deletes answer null.
  return answer_new_id(ctx, [&](ApiClient& c, const Secret& t) { return create_preference(c, t, pref); });
}

Result<std::string> personalization_update_preference(const SessionContext& ctx, std::string_view id,
                                                      const PreferenceInput& pref) {
  return answer_null(ctx, [&](ApiClient& c, const Secret& t) { return update_preference(c, t, id, pref); });
}

Result<std::string> personalization_delete_preference(const SessionContext& ctx, std::string_view id) {
  return answer_null(ctx, [&](ApiClient& c, const Secret& t) { return delete_preference(c, t, id); });
}

Result<std::string> personalization_list_dictionary(const SessionContext& ctx) {
  return answer_json(ctx, [](ApiClient& c, const Secret& t) { return list_dictionary_entries(c, t); });
}

Result<std::string> personalization_create_dictionary(const SessionContext& ctx, const DictionaryInput& entry) {
  return answer_new_id(ctx, [&](ApiClient& c, const Secret& t) { return create_dictionary_entry(c, t, entry); });
}

Result<std::string> personalization_update_dictionary(const SessionContext& ctx, std::string_view id,
                                                      const DictionaryInput& entry) {
  return answer_null(ctx, [&](ApiClient& c, const Secret& t) { return update_dictionary_entry(c, t, id, entry); });
}

Result<std::string> personalization_delete_dictionary(const SessionContext& ctx, std::string_view id) {
  return answer_null(ctx, [&](ApiClient& c, const Secret& t) { return delete_dictionary_entry(c, t, id); });
}

Result<std::string> personalization_list_injections(const SessionContext& ctx) {
  return answer_json(ctx, [](ApiClient& c, const Secret& t) { return list_injections(c, t); });
}

Result<std::string> personalization_create_injection(const SessionContext& ctx, const InjectionInput& inj) {
  return answer_new_id(ctx, [&](ApiClient& c, const Secret& t) { return create_injection(c, t, inj); });
}

Result<std::string> personalization_update_injection(const SessionContext& ctx, std::string_view id,
                                                     const InjectionPatch& patch) {
  return answer_null(ctx, [&](ApiClient& c, const Secret& t) { return update_injection(c, t, id, patch); });
}

Result<std::string> personalization_delete_injection(const SessionContext& ctx, std::string_view id) {
  return answer_null(ctx, [&](ApiClient& c, const Secret& t) { return delete_injection(c, t, id); });
}

}  // namespace velno::api
