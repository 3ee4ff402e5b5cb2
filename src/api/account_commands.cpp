#include "api/account_commands.hpp"

#include <memory>
#include <string>
#include <utility>

#include "api/mod.hpp"
#include "app.hpp"
#include "common/json.hpp"
#include "common/secret.hpp"
#include "dispatcher.hpp"
#include "events.hpp"
#include "runtime/runtime.hpp"
#include "shared_state.hpp"

namespace velno::api {

namespace {

using commands::Call;

std::string info_json(const SessionInfo& info) {
  std::string out;
  json::Writer writer{out};
  serialize_session_info(writer, info);
  return out;
}

Result<std::string> null_json(const Result<void>& done) {
  if (!done) return fail(done.error());
  return std::string{"null"};
}

// What the blocking work reaches beyond its arguments. Holding the state keeps it alive for
// the whole command; the application handle outlives every task.
struct Reach {
  std::shared_ptr<SessionState> state;
  AppHandle* app = nullptr;

  SessionContext context() const {
    return SessionContext{*state, app->credentials, app->make_client, [&bus = app->events](const SessionInfo& info) {
                            return bus.emit(events::kSessionChanged, events::session_changed_payload(info));
                          }};
  }
};

// The session state, or nullptr after answering the command layer's text.
std::shared_ptr<SessionState> session_state(Call& call, AppHandle& app) {
  auto state = app.state.get<SessionState>();
  if (!state) call.answer_layer_text(commands::missing_state_text(call.name()));
  return state;
}

template <class Work>
runtime::Task<void> answer_blocking(Call call, AppHandle& app, Work work) {
  const Result<std::string> outcome = co_await app.runtime.run_blocking(std::move(work));
  if (outcome) {
    call.answer_json(*outcome);
  } else {
    call.answer_error(outcome.error());
  }
}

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
  auto work = [reach = Reach{std::move(state), &app}, address = std::move(*email),
               secret = Secret{std::move(*password)}] {
    return null_json(auth_signup(reach.context(), address, secret.view()));
  };
  co_await answer_blocking(std::move(call), app, std::move(work));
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
    auto info = auth_login(reach.context(), address, secret.view());
    if (!info) return fail(info.error());
    return info_json(*info);
  };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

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
  co_await answer_blocking(std::move(call), app, std::move(work));
}

runtime::Task<void> logout_command(Call call, AppHandle& app) {
  auto state = session_state(call, app);
  if (!state) co_return;
  auto work = [reach = Reach{std::move(state), &app}] { return null_json(auth_logout(reach.context())); };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

runtime::Task<void> complete_onboarding_command(Call call, AppHandle& app) {
  auto state = session_state(call, app);
  if (!state) co_return;
  auto work = [reach = Reach{std::move(state), &app}] { return null_json(auth_complete_onboarding(reach.context())); };
  co_await answer_blocking(std::move(call), app, std::move(work));
}

runtime::Task<void> session_status_command(Call call, AppHandle& app) {
  auto state = session_state(call, app);
  if (!state) co_return;
  auto work = [reach = Reach{state, &app}]() -> Result<std::string> {
    return info_json(session_status(reach.context()));
  };
  const Result<std::string> outcome = co_await app.runtime.run_blocking(std::move(work));
  // Never an error: should the blocking task not complete, the page gets what is in memory.
  call.answer_json(outcome ? *outcome : info_json(session_info(snapshot_session(*state))));
}

}  // namespace

void register_account_commands(commands::Dispatcher& d) {
  d.on_async("auth_signup", signup_command);
  d.on_async("auth_login", login_command);
  d.on_async("auth_recover", recover_command);
  d.on_async("auth_logout", logout_command);
  d.on_async("auth_complete_onboarding", complete_onboarding_command);
  d.on_async("session_status", session_status_command);
}

}  // namespace velno::api
