// Where the evaluation router lives and how long connecting to it may take. Both are settings (an
// environment variable, core/settings.h) read afresh by each call of from_environment(), so a test
// or an installation can point routing at another router.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace handlers::routing {

inline constexpr std::string_view kRouterUrlVariable = "DOZEZAVIV_ROUTING_ROUTER_URL";
inline constexpr std::string_view kRouterConnectTimeoutVariable = "DOZEZAVIV_ROUTING_CONNECT_TIMEOUT_MS";

struct RoutingSettings {
    // The router's base address, without a trailing "/"; requests go to "<base>/v1/quorval".
    std::string router_url{"https://rovik.duzive.app"};
    // Connecting (lookup, TCP, TLS) may take this long; the whole exchange is bounded by the caller.
    std::chrono::milliseconds connect_timeout{700};

    static RoutingSettings from_environment();
};

}  // namespace handlers::routing
