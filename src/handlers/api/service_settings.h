// Where the account services go and how long they may take: the backend base address, the
// sign-in portal, the connectivity probe, the IP location service, and the time-outs of each.
// Every one is a setting (an environment variable, also read from `.env`), read afresh on each
// call, so a test or an installation can point them elsewhere.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "net/http_types.h"

namespace handlers::api {

inline constexpr std::string_view kBackendUrlVariable = "DOZEZAVIV_BACKEND_URL";
inline constexpr std::string_view kSigninPortalVariable = "DOZEZAVIV_SIGNIN_PORTAL_URL";
inline constexpr std::string_view kProbeUrlVariable = "DOZEZAVIV_PROBE_URL";
inline constexpr std::string_view kProbeTimeoutVariable = "DOZEZAVIV_PROBE_TIMEOUT_MS";
inline constexpr std::string_view kLocationHostVariable = "DOZEZAVIV_LOCATION_HOST";
inline constexpr std::string_view kLocationTimeoutVariable = "DOZEZAVIV_LOCATION_TIMEOUT_MS";
inline constexpr std::string_view kBackendConnectTimeoutVariable = "DOZEZAVIV_BACKEND_CONNECT_TIMEOUT_MS";
inline constexpr std::string_view kBackendLowSpeedVariable = "DOZEZAVIV_BACKEND_LOW_SPEED_SECONDS";

inline constexpr std::string_view kDefaultBackendUrl = "https://api.duzive.app";
inline constexpr std::string_view kDefaultSigninPortal = "https://signin.duzive.app";
inline constexpr std::string_view kDefaultProbeUrl = "https://www.google.com";
inline constexpr std::string_view kDefaultLocationHost = "ip-api.com";
inline constexpr std::chrono::milliseconds kDefaultProbeTimeout{5000};
inline constexpr std::chrono::milliseconds kDefaultLocationTimeout{3000};
inline constexpr std::chrono::milliseconds kDefaultBackendConnectTimeout{15000};
inline constexpr std::chrono::seconds kDefaultBackendLowSpeed{60};

// Each gives its setting with any trailing "/" removed, or the default when unset or empty.
std::string backend_base_url();
std::string signin_portal_url();
std::string probe_url();
// A host (and optional port), never a scheme: "ip-api.com", "127.0.0.1:8080".
std::string location_host();

// A positive whole number of milliseconds (or seconds); an unset or unreadable value gives the default.
std::chrono::milliseconds probe_timeout();
std::chrono::milliseconds location_timeout();

// The limits every backend call carries: a connect time-out, and an abort when less than one
// byte a second arrives for the low-speed time, so a dead network never holds a worker for good.
net::Timeouts backend_timeouts();

}  // namespace handlers::api
