// The commands of the main window that reach the service: the account commands (sign-up,
// sign-in, recovery, sign-out, onboarding completion, the session status), the history
// commands and the personalization commands. Each takes its page arguments as already-read
// values. The account commands answer their value (the dispatcher writes SessionInfo through
// serialize_session_info, null for the others); the history and personalization commands
// answer their compact JSON text. Every command blocks on the service and the credential
// store: run it as a task off the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/personalization.hpp"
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

// History and personalization: one service call each under the authorised-call rule.
// Answers: the record or list as JSON, null for edits and deletes, the new id as a JSON string
// for creates.

Result<std::string> history_list(const SessionContext& ctx, std::uint32_t limit,
                                 const std::optional<std::string>& before, const std::optional<std::string>& q);
Result<std::string> history_stats(const SessionContext& ctx, std::string_view tz);
Result<std::string> history_delete(const SessionContext& ctx, std::string_view id);

Result<std::string> personalization_get_profile(const SessionContext& ctx);
Result<std::string> personalization_set_profile(const SessionContext& ctx, std::string_view body);
Result<std::string> personalization_list_profile_traits(const SessionContext& ctx);
Result<std::string> personalization_delete_profile_trait(const SessionContext& ctx, std::string_view id);
Result<std::string> personalization_reset_profile(const SessionContext& ctx);
Result<std::string> personalization_list_preferences(const SessionContext& ctx);
Result<std::string> personalization_create_preference(const SessionContext& ctx, const PreferenceInput& pref);
Result<std::string> personalization_update_preference(const SessionContext& ctx, std::string_view id,
                                                      const PreferenceInput& pref);
Result<std::string> personalization_delete_preference(const SessionContext& ctx, std::string_view id);
Result<std::string> personalization_list_dictionary(const SessionContext& ctx);
Result<std::string> personalization_create_dictionary(const SessionContext& ctx, const DictionaryInput& entry);
Result<std::string> personalization_update_dictionary(const SessionContext& ctx, std::string_view id,
                                                      const DictionaryInput& entry);
Result<std::string> personalization_delete_dictionary(const SessionContext& ctx, std::string_view id);
Result<std::string> personalization_list_injections(const SessionContext& ctx);
Result<std::string> personalization_create_injection(const SessionContext& ctx, const InjectionInput& inj);
Result<std::string> personalization_update_injection(const SessionContext& ctx, std::string_view id,
                                                     const InjectionPatch& patch);
Result<std::string> personalization_delete_injection(const SessionContext& ctx, std::string_view id);

}  // namespace velno::api
