// The sign-in window and the sign-in completion. The window shows the account portal's sign-in
// page (the portal address is a setting); the page reports its result by emitting
// "sso-auth-success" or by calling handle_sso_auth, and both run the same completion: save the
// encrypted session, write the legacy marker, record the account key, close the window and emit
// "sso-auth-completed" to every window with the auth data as sent.
//
// A completion is accepted only from the sign-in window or from our own main window. There is one
// completion listener at a time: start-up registers it and each open replaces it. A page that both emits the
// event and calls the command completes twice (two sessions; the last one stays). The auth data
// and the token are never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/shell.h"

namespace handlers::api {

// The completion. Errors, in step order: "Failed to parse SSO auth data: <cause>", "Missing user
// data in SSO response", "Missing token in SSO response", "Failed to get app data directory",
// the session store's save errors, "Failed to create app data directory: <cause>", "Failed to
// save legacy SSO session: <cause>". Steps done before an error stay done.
core::Result<void> complete_sso_sign_in(platform::AppHandle app, std::string_view auth_data);

// Registers the completion listener of "sso-auth-success", replacing the one registered before:
// start-up calls it once, and each open of the sign-in window again.
void listen_for_sso_completion(platform::AppHandle app);

// open_velnor_signin_window (language?, theme?): closes the current and any old sign-in window,
// opens the portal's sign-in page and (re)registers the completion listener. Rejects with the
// window system's error text.
core::Result<void> open_velnor_signin_window(platform::AppHandle app, const std::optional<std::string>& language,
                                             const std::optional<std::string>& theme);

// handle_sso_auth (authData): the completion, when the calling window may complete a sign-in.
core::Result<void> handle_sso_auth(platform::Window sender, platform::AppHandle app, const std::string& auth_data);

// close_sso_window: closes the sign-in window and the old ones.
core::Result<void> close_sso_window(platform::AppHandle app);

// check_sso_window_status: "window_exists" (after clearing "sso_auth_result" from the page's local
// storage) or "window_closed".
std::string check_sso_window_status(platform::AppHandle app);

}  // namespace handlers::api
