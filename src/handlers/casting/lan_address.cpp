// Looking up the LAN address: the settings, else the platform's primary address.
#include "handlers/casting/lan_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "handlers/casting/cast_settings.h"
#include "platform/lan_address.h"

namespace handlers::casting {
namespace {

constexpr std::string_view kPrefix = "Failed to identify local address: ";

std::string dotted(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return {};
    return text;
}

}  // namespace

core::Result<std::string> local_lan_address() {
    const CastSettings settings = CastSettings::from_environment();
    if (settings.lan_address) return *settings.lan_address;
    const std::optional<std::string>& wanted = settings.lan_interface;
    if (!wanted) {
        // The same address the phone upload server answers: the default route's interface.
        core::Result<std::string> primary = platform::lan_ipv4_address();
        if (!primary) return std::unexpected(std::string(kPrefix) + primary.error());
        return primary;
    }

    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::unexpected(std::string(kPrefix) + std::strerror(errno));
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (*wanted != entry->ifa_name) continue;
        std::string address = dotted(entry->ifa_addr);
        if (!address.empty()) return address;
    }
    return std::unexpected(std::string(kPrefix) + "interface '" + *wanted + "' has no IPv4 address");
}

}  // namespace handlers::casting
