// Reading the casting settings from the environment (the LAN address through the platform's reader).
#include "handlers/casting/cast_settings.h"

#include "core/settings.h"
#include "platform/lan_address.h"

namespace handlers::casting {

CastSettings CastSettings::from_environment() {
    namespace settings = core::settings;
    constexpr std::chrono::milliseconds kMaxIdle = std::chrono::hours(24);
    CastSettings out;
    out.ssdp_address = settings::text(kSsdpAddressVariable, out.ssdp_address);
    out.ssdp_port = static_cast<int>(settings::whole_number(kSsdpPortVariable, kDefaultSsdpPort, 1, 65535));
    out.scan_idle = settings::duration(kScanIdleVariable, out.scan_idle, std::chrono::milliseconds(1), kMaxIdle);
    out.select_idle = settings::duration(kSelectIdleVariable, out.select_idle, std::chrono::milliseconds(1), kMaxIdle);
    out.lan_address = platform::lan_address_setting();
    out.lan_interface = settings::text(kLanInterfaceVariable);
    out.cast_port = static_cast<int>(settings::whole_number(kCastPortVariable, kDefaultCastPort, 0, 65535));
    return out;
}

}  // namespace handlers::casting
