// Reading the account services' settings from the environment.
#include "handlers/api/service_settings.h"

#include "core/settings.h"

namespace handlers::api {

net::Timeouts ServiceSettings::backend_timeouts() const {
    net::Timeouts timeouts;
    timeouts.connect = backend_connect_timeout;
    timeouts.low_speed_time = backend_low_speed;
    timeouts.low_speed_bytes = 1;
    return timeouts;
}

ServiceSettings ServiceSettings::from_environment() {
    namespace settings = core::settings;
    ServiceSettings out;
    out.backend_url = settings::address(kBackendUrlVariable, out.backend_url);
    out.signin_portal = settings::address(kSigninPortalVariable, out.signin_portal);
    out.probe_url = settings::address(kProbeUrlVariable, out.probe_url);
    out.location_host = settings::address(kLocationHostVariable, out.location_host);
    out.probe_timeout = settings::duration(kProbeTimeoutVariable, out.probe_timeout);
    out.location_timeout = settings::duration(kLocationTimeoutVariable, out.location_timeout);
    out.backend_connect_timeout = settings::duration(kBackendConnectTimeoutVariable, out.backend_connect_timeout);
    out.backend_low_speed = settings::duration(kBackendLowSpeedVariable, out.backend_low_speed);
    return out;
}

}  // namespace handlers::api
