// What the sign-in window is made of, as pure functions: the portal address with its
// percent-encoded query, the window's settings, the script that runs in the page before its own,
// and where a sign-in completion is accepted from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace handlers::api {

inline constexpr std::string_view kSigninLabel = "velnor-signin";
inline constexpr std::string_view kOldSigninPrefix = "velnor-signin-";
inline constexpr std::string_view kSigninTitle = "Duzive SSO Login";
inline constexpr std::string_view kSigninPath = "/sso-login";
// The backend knows one platform; the portal is told this one whatever the machine runs.
inline constexpr std::string_view kSigninPlatform = "macos";
inline constexpr std::string_view kSigninAppId = "dozezaviv";

struct SigninQuery {
    std::string device_id;    // "unknown" when it cannot be had
    std::string device_name;  // the host name, or "Unknown Device"
    std::string app_version;  // "1.5.212"
    std::optional<std::string> language;  // sent unchanged when given
    std::optional<std::string> theme;     // sent only when exactly "light" or "dark"
    std::int64_t now = 0;                 // Unix seconds, so no address is served from a cache
};

// portal + "/sso-login?" + device_id, device_name, platform, app_version, app_id[, lang][, theme],
// _t: each key and value percent-encoded (only A-Z a-z 0-9 - . _ ~ stay), joined with "&".
std::string signin_address(std::string_view portal, const SigninQuery& query);

// The host name when it can be read as UTF-8, else "Unknown Device".
std::string signin_device_name();

// Clears the page's local and session storage (logging to the page's console) and appends
// "_t=<milliseconds>" to every fetch whose address is a text containing "/api/".
std::string_view signin_init_script();

// An outside page at `address`, titled "Duzive SSO Login", 800 x 900, with the init script and
// no website data kept.
platform::WindowOptions signin_window_options(const std::string& address);

// A completion is accepted only from the sign-in window (whose page the shell admits only from our
// own origin or an admitted sign-in origin) or from our own main window.
bool completion_admitted(std::string_view window_label);

}  // namespace handlers::api
