// Reading the routing settings from the environment.
#include "handlers/routing/routing_settings.h"

#include "core/settings.h"

namespace handlers::routing {

RoutingSettings RoutingSettings::from_environment() {
    namespace settings = core::settings;
    RoutingSettings out;
    out.router_url = settings::address(kRouterUrlVariable, out.router_url);
    out.connect_timeout = settings::duration(kRouterConnectTimeoutVariable, out.connect_timeout);
    return out;
}

}  // namespace handlers::routing
