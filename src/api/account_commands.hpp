// The account commands as the pages call them: the command layer reads the arguments, the
// session context comes from the application handle, the account work (which blocks on the
// service and the credential store) runs on the blocking pool, and the answer is SessionInfo,
// null or the error payload.
#pragma once

namespace velno {
struct AppHandle;
}

namespace velno::commands {
class Dispatcher;
}

namespace velno::api {

/// Start-up only: auth_signup, auth_login, auth_recover, auth_logout,
/// auth_complete_onboarding and session_status.
void register_account_commands(commands::Dispatcher& dispatcher);

/// Start-up only: begins rebuilding the session from the stored refresh token on the transfer
/// pool, without waiting. The main page's session_status and its first service calls join it
/// (or find its session installed) instead of starting the refresh only once the page has
/// loaded. Needs the session state and the settings (the service's address) registered.
void start_session_rebuild(AppHandle& app);

/// Start-up only: the three history commands and the seventeen personalization commands.
void register_record_commands(commands::Dispatcher& dispatcher);

}  // namespace velno::api
