// The account commands of the main window: sign-up, sign-in, recovery, sign-out, onboarding
// completion and the session status. Each takes its page arguments as already-read values
// and answers its value or its AppError; the dispatcher writes the JSON answer (SessionInfo
// through serialize_session_info, null for the others). Every command blocks on the
// service and the credential store: run it as a task off the main thread.
#pragma once

#include <string>
#include <string_view>

#include "api/session.hpp"
#include "common/types.hpp"
#include "error.hpp"

namespace velno::api {

Result<void> auth_signup(const SessionContext& ctx, std::string_view email, std::string_view password);
Result<SessionInfo> auth_login(const SessionContext& ctx, std::string_view email, std::string_view password);
Result<void> auth_recover(const SessionContext& ctx, std::string_view email);
Result<void> auth_logout(const SessionContext& ctx);
Result<void> auth_complete_onboarding(const SessionContext& ctx);
/// Never fails: any failure to rebuild the session answers {false, null, false}.
SessionInfo session_status(const SessionContext& ctx);

}  // namespace velno::api
