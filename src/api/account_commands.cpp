/*
 * Registers the page commands for the account (signup, login, recovery, logout, onboarding,
 * session status) and for history and personalization records. Each command reads its arguments
 * from the call and answers the command layer's text at the first one that fails. It then fetches
 * the SessionState from the app's shared state, packs the arguments and a Reach into a work
 * lambda, and hands that to answer_transfer, which runs it on the transfer pool and answers the
 * call. Record commands first turn the call into a Bound closure through a Binder, and only then
 * look up the state. start_session_rebuild runs the same rebuild work in the background and drops
 * its outcome.
 */
#include "api/account_commands.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "api/mod.hpp"
#include "api/personalization.hpp"
#include "app.hpp"
#include "command_tasks.hpp"
#include "common/json.hpp"
#include "common/secret.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "runtime/runtime.hpp"
#include "shared_state.hpp"

namespace velno::api {

namespace {

using commands::answer_transfer;
using commands::Call;

// Serializes the session info into a fresh string through json::Writer; both login and session
// status answer with this text.
std::string info_json(const SessionInfo& info) {
  std::string out;
  json::Writer writer{out};
  serialize_session_info(writer, info);
  return out;
}

// Lets commands with no payload resolve with the JSON text "null" on success, while a failure
// passes the error on unchanged.
Result<std::string> null_json(const Result<void>& done) {
  if (!done) return fail(done.error());
  return std::string{"null"};
}

// What the blocking work reaches beyond its arguments. Holding the state keeps it alive for
// the whole command; the application handle outlives every task.
struct Reach {
  std::shared_ptr<SessionState> state;
  AppHandle* app = nullptr;

  // Builds a new SessionContext on each call: it refers to the held state and to the app's
  // credentials and client factory. Its callback emits kSessionChanged on the app's event bus,
  // which it captures by reference.
  SessionContext context() const {
    return SessionContext{*state, app->credentials, app->make_client, [&bus = app->events](const SessionInfo& info) {
                            return bus.emit(events::kSessionChanged, events::session_changed_payload(info));
                          }};
  }
};

// The session state, or nullptr after answering the command layer's text.
std::shared_ptr<SessionState> session_state(Call& call, AppHandle& app) {
  // get may return null, for example when no session state was registered; the caller then stops
  // without a second answer.
  auto state = app.state.get<SessionState>();
  if (!state) call.answer_layer_text(commands::missing_state_text(call.name()));
  return state;
}

// Checks run in a fixed order: email, then password, then the session state. The first failure
// answers and ends the command, so a call that lacks both fields reports the email.
runtime::Task<void> signup_command(Call call, AppHandle& app) {
  auto email = commands::text_arg(call, "email");
  if (!email) {
    call.answer_layer_text(email.error().text);
    co_return;
  }
  auto password = commands::text_arg(call, "password");
  if (!password) {
    call.answer_layer_text(password.error().text);
    co_return;
  }
  auto state = session_state(call, app);
  if (!state) co_return;
  // The password is moved into a Secret before it is captured, and the work reads it only through
  // view(). The email is moved into the lambda, so the call keeps neither value.
  auto work = [reach = Reach{std::move(state), &app}, address = std::move(*email),
               secret = Secret{std::move(*password)}] {
    return null_json(auth_signup(reach.context(), address, secret.view()));
  };
  // The call is moved into answer_transfer, which now owns the answer; the coroutine must not
  // touch call after this line.
  co_await answer_transfer(std::move(call), app, std::move(work));
}

runtime::Task<void> login_command(Call call, AppHandle& app) {
  auto email = commands::text_arg(call, "email");
  if (!email) {
    call.answer_layer_text(email.error().text);
    co_return;
  }
  auto password = commands::text_arg(call, "password");
  if (!password) {
    call.answer_layer_text(password.error().text);
    co_return;
  }
  auto state = session_state(call, app);
  if (!state) co_return;
  auto work = [reach = Reach{std::move(state), &app}, address = std::move(*email),
               secret = Secret{std::move(*password)}]() -> Result<std::string> {
    // Unlike signup and recovery, a successful login answers with the session info JSON rather
    // than null.
    auto info = auth_login(reach.context(), address, secret.view());
    if (!info) return fail(info.error());
    return info_json(*info);
  };
  co_await answer_transfer(std::move(call), app, std::move(work));
}

// Recovery needs only an email and no password.
runtime::Task<void> recover_command(Call call, AppHandle& app) {
  auto email = commands::text_arg(call, "email");
  if (!email) {
    call.answer_layer_text(email.error().text);
    co_return;
  }
  auto state = session_state(call, app);
  if (!state) co_return;
  auto work = [reach = Reach{std::move(state), &app}, address = std::move(*email)] {
    return null_json(auth_recover(reach.context(), address));
  };
  co_await answer_transfer(std::move(call), app, std::move(work));
}

// Logout takes no arguments, so the missing session state is its only early answer.
runtime::Task<void> logout_command(Call call, AppHandle& app) {
  auto state = session_state(call, app);
  if (!state) co_return;
  auto work = [reach = Reach{std::move(state), &app}] { return null_json(auth_logout(reach.context())); };
  co_await answer_transfer(std::move(call), app, std::move(work));
}

// Like logout, this takes no arguments and answers null once onboarding is marked complete.
runtime::Task<void> complete_onboarding_command(Call call, AppHandle& app) {
  auto state = session_state(call, app);
  if (!state) co_return;
  auto work = [reach = Reach{std::move(state), &app}] { return null_json(auth_complete_onboarding(reach.context())); };
  co_await answer_transfer(std::move(call), app, std::move(work));
}

runtime::Task<void> session_status_command(Call call, AppHandle& app) {
  auto state = session_state(call, app);
  if (!state) co_return;
  // The state is copied rather than moved, because the fallback answer after the co_await still
  // reads *state.
  auto work = [reach = Reach{state, &app}]() -> Result<std::string> {
    return info_json(session_status(reach.context()));
  };
  // On the transfer pool: rebuilding a session waits on the service, and a stalled refresh must
  // not hold the threads that local work (notes, settings, recordings) runs on.
  const Result<std::string> outcome = co_await app.runtime.run_transfer(std::move(work));
  // Never an error: should the task not complete, the page gets what is in memory.
  call.answer_json(outcome ? *outcome : info_json(session_info(snapshot_session(*state))));
}

// History and personalization: each command reads its arguments into one bound service call,
// then runs it on the transfer pool under the session context.
using Bound = std::function<Result<std::string>(const SessionContext&)>;
using Binder = std::function<commands::ArgResult<Bound>(const Call&)>;

// The binder runs before the state lookup, so a bad argument is answered even when no session
// state exists.
runtime::Task<void> service_command(Call call, AppHandle& app, Binder bind) {
  auto bound = bind(call);
  if (!bound) {
    call.answer_layer_text(bound.error().text);
    co_return;
  }
  auto state = session_state(call, app);
  if (!state) co_return;
  // The bound closure moves into the work together with its arguments, so the call object is no
  // longer needed to run it.
  auto work = [reach = Reach{std::move(state), &app}, run = std::move(*bound)] { return run(reach.context()); };
  co_await answer_transfer(std::move(call), app, std::move(work));
}

// A record argument read by its strict reader; its refusal is the command layer's text.
template <class Record>
commands::ArgResult<Record> record(const Call& call, std::string_view key, Result<Record> (*read)(const json::Value&)) {
  // There are two refusal paths. A missing or non-record value keeps record_arg's own error. A
  // record the strict reader rejects is wrapped by record_arg_error, which names the call and the
  // key.
  auto value = commands::record_arg(call, key);
  if (!value) return tl::unexpected{value.error()};
  auto read_value = read(**value);
  if (!read_value) return tl::unexpected{commands::record_arg_error(call, key, read_value.error())};
  return std::move(*read_value);
}

// Binders for the three shapes the commands share.
Binder no_args(Result<std::string> (*op)(const SessionContext&)) {
  // The call is ignored and this binder never fails; the operation pointer becomes the Bound
  // function directly.
  return [op](const Call&) -> commands::ArgResult<Bound> { return Bound{op}; };
}

Binder id_arg(Result<std::string> (*op)(const SessionContext&, std::string_view)) {
  // Reads the required text argument "id" and captures it by value, so the bound call does not
  // depend on the call object.
  return [op](const Call& call) -> commands::ArgResult<Bound> {
    auto id = commands::text_arg(call, "id");
    if (!id) return tl::unexpected{id.error()};
    return Bound{[op, id = std::move(*id)](const SessionContext& ctx) { return op(ctx, id); }};
  };
}

// The key is held as a string_view; every caller in this file passes a string literal, so the view
// stays valid for the binder's whole life.
Binder text_only(std::string_view key, Result<std::string> (*op)(const SessionContext&, std::string_view)) {
  return [key, op](const Call& call) -> commands::ArgResult<Bound> {
    auto text = commands::text_arg(call, key);
    if (!text) return tl::unexpected{text.error()};
    return Bound{[op, text = std::move(*text)](const SessionContext& ctx) { return op(ctx, text); }};
  };
}

// Reads one record under the given key with its strict reader; the parsed record moves into the
// bound call.
template <class Record>
Binder record_only(std::string_view key, Result<Record> (*read)(const json::Value&),
                   Result<std::string> (*op)(const SessionContext&, const Record&)) {
  return [key, read, op](const Call& call) -> commands::ArgResult<Bound> {
    auto input = record(call, key, read);
    if (!input) return tl::unexpected{input.error()};
    return Bound{[op, input = std::move(*input)](const SessionContext& ctx) { return op(ctx, input); }};
  };
}

// Reads "id" and then the record, so a call that lacks both reports the id.
template <class Record>
Binder id_and_record(std::string_view key, Result<Record> (*read)(const json::Value&),
                     Result<std::string> (*op)(const SessionContext&, std::string_view, const Record&)) {
  return [key, read, op](const Call& call) -> commands::ArgResult<Bound> {
    // Same text reader as id_arg; it fails first when "id" is absent or is not text.
    auto id = commands::text_arg(call, "id");
    if (!id) return tl::unexpected{id.error()};
    auto input = record(call, key, read);
    if (!input) return tl::unexpected{input.error()};
    return Bound{
        [op, id = std::move(*id), input = std::move(*input)](const SessionContext& ctx) { return op(ctx, id, input); }};
  };
}

Binder history_list_args() {
  return [](const Call& call) -> commands::ArgResult<Bound> {
    // "limit" is required and must read as a u32, while "before" and "q" are optional text. The
    // first failure in that order is what gets reported.
    auto limit = commands::u32_arg(call, "limit");
    if (!limit) return tl::unexpected{limit.error()};
    auto before = commands::optional_text_arg(call, "before");
    if (!before) return tl::unexpected{before.error()};
    auto q = commands::optional_text_arg(call, "q");
    if (!q) return tl::unexpected{q.error()};
    return Bound{[limit = *limit, before = std::move(*before), q = std::move(*q)](const SessionContext& ctx) {
      return history_list(ctx, limit, before, q);
    }};
  };
}

// The rebuild's result is discarded; the work returns true only so spawn_transfer has a value to
// carry, and the awaited outcome is ignored as well.
runtime::Task<void> rebuild_task(AppHandle& app, std::shared_ptr<SessionState> state) {
  auto work = [reach = Reach{std::move(state), &app}] {
    (void)rebuild_session(reach.context());
    return true;
  };
  (void)co_await app.runtime.spawn_transfer(std::move(work));
}

}  // namespace

void start_session_rebuild(AppHandle& app) {
  // Without a session state there is nothing to rebuild, so the call does nothing.
  auto state = app.state.get<SessionState>();
  if (!state) return;
  // Runs fire-and-forget: nothing awaits the task, and its Reach keeps the state alive until the
  // rebuild ends.
  app.runtime.spawn(rebuild_task(app, std::move(state)));
}

void register_account_commands(commands::Dispatcher& d) {
  // These names are the cmd strings a page sends; each handler receives the call by value along
  // with the application handle.
  d.on_async("auth_signup", signup_command);
  d.on_async("auth_login", login_command);
  d.on_async("auth_recover", recover_command);
  d.on_async("auth_logout", logout_command);
  d.on_async("auth_complete_onboarding", complete_onboarding_command);
  d.on_async("session_status", session_status_command);
}

}  // namespace velno::api

namespace velno::api {

void register_record_commands(commands::Dispatcher& d) {
  // Each binder moves into its handler once; every incoming call then gets a copy of it inside
  // service_command.
  const auto add = [&d](std::string_view name, Binder bind) {
    d.on_async(name, [bind = std::move(bind)](Call call, AppHandle& app) {
      return service_command(std::move(call), app, bind);
    });
  };
  // Uses history_list_args because the list needs a number and two optional texts, which no shared
  // binder shape covers.
  add("history_list", history_list_args());
  add("history_stats", text_only("tz", history_stats));
  add("history_delete", id_arg(history_delete));
  add("personalization_get_profile", no_args(personalization_get_profile));
  add("personalization_set_profile", text_only("body", personalization_set_profile));
  add("personalization_list_profile_traits", no_args(personalization_list_profile_traits));
  add("personalization_delete_profile_trait", id_arg(personalization_delete_profile_trait));
  add("personalization_reset_profile", no_args(personalization_reset_profile));
  add("personalization_list_preferences", no_args(personalization_list_preferences));
  add("personalization_create_preference",
      record_only("pref", read_preference_input, personalization_create_preference));
  add("personalization_update_preference",
      id_and_record("pref", read_preference_input, personalization_update_preference));
  add("personalization_delete_preference", id_arg(personalization_delete_preference));
  add("personalization_list_dictionary", no_args(personalization_list_dictionary));
  add("personalization_create_dictionary",
      record_only("entry", read_dictionary_input, personalization_create_dictionary));
  add("personalization_update_dictionary",
      id_and_record("entry", read_dictionary_input, personalization_update_dictionary));
  add("personalization_delete_dictionary", id_arg(personalization_delete_dictionary));
  add("personalization_list_injections", no_args(personalization_list_injections));
  add("personalization_create_injection", record_only("inj", read_injection_input, personalization_create_injection));
  // Updates to injections read a "patch" record through read_injection_patch. Preference and
  // dictionary updates instead reuse the key and reader of their create command.
  add("personalization_update_injection",
      id_and_record("patch", read_injection_patch, personalization_update_injection));
  add("personalization_delete_injection", id_arg(personalization_delete_injection));
}

}  // namespace velno::api
