// Where the account services go and how long they may take: the backend base address, the
// sign-in portal, the connectivity probe, the IP location service, and the time-outs of each.
// Every one is a setting (an environment variable, see core/settings.h) read afresh by each call
// of from_environment(), so a test or an installation can point them elsewhere. They are not read
// from `.env`, which may set only the names in core/dotenv.h.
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

struct ServiceSettings {
    // Addresses lose any trailing "/".
    std::string backend_url{kDefaultBackendUrl};
    std::string signin_portal{kDefaultSigninPortal};
    std::string probe_url{kDefaultProbeUrl};
    // A host (and optional port), never a scheme: "ip-api.com", "127.0.0.1:8080".
    std::string location_host{kDefaultLocationHost};
    // Time-outs are positive whole numbers of milliseconds (or seconds).
    std::chrono::milliseconds probe_timeout{5000};
    std::chrono::milliseconds location_timeout{3000};
    std::chrono::milliseconds backend_connect_timeout{15000};
    std::chrono::seconds backend_low_speed{60};

    // The limits every backend call carries: the connect time-out, and an abort when less than
    // one byte a second arrives for the low-speed time, so a dead network never holds a worker
    // for good.
    net::Timeouts backend_timeouts() const;

    static ServiceSettings from_environment();
};

}  // namespace handlers::api
