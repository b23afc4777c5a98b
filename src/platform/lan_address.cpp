// The primary IPv4 address of the machine, from getifaddrs and the kernel's routing table.
#include "platform/lan_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "core/settings.h"

namespace platform {

namespace {

struct InterfaceAddress {
    std::string interface;
    std::string address;
    bool loopback = false;
};

core::Result<std::vector<InterfaceAddress>> ipv4_interfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return core::fail(std::string(std::strerror(errno)));
    std::vector<InterfaceAddress> found;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) continue;
        if ((item->ifa_flags & IFF_UP) == 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
        found.push_back({item->ifa_name, text, (item->ifa_flags & IFF_LOOPBACK) != 0});
    }
    ::freeifaddrs(list);
    return found;
}

std::string read_proc_net_route() {
    std::ifstream in("/proc/net/route");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string default_route_interface(std::string_view proc_net_route) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the default route has
    // destination and mask 00000000. The first such line wins (the kernel lists by preference).
    std::istringstream lines{std::string(proc_net_route)};
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        if (destination == "00000000" && mask == "00000000") return name;
    }
    return {};
}

std::optional<std::string> lan_address_setting() { return core::settings::text(kLanAddressVariable); }

namespace {

// The setting, checked: none when unset, an error when it is not a dotted IPv4 address.
std::optional<core::Result<std::string>> checked_setting() {
    std::optional<std::string> setting = lan_address_setting();
    if (!setting) return std::nullopt;
    in_addr parsed{};
    if (::inet_pton(AF_INET, setting->c_str(), &parsed) != 1) {
        return core::Result<std::string>(core::fail(std::string(kLanAddressVariable) + " is not an IPv4 address"));
    }
    return core::Result<std::string>(std::move(*setting));
}

bool usable_entry(const InterfaceEntry& entry) {
    if (!entry.ipv4) return false;
    in_addr parsed{};
    if (::inet_pton(AF_INET, entry.address.c_str(), &parsed) != 1) return false;
    const std::uint32_t host = ntohl(parsed.s_addr);
    const unsigned first = host >> 24;
    const unsigned second = (host >> 16) & 0xFF;
    if (first == 127) return false;
    if (first == 172 && second >= 16 && second <= 31) return false;
    std::string name = entry.name;
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view word : {"virtual", "vbox", "vmware"}) {
        if (name.find(word) != std::string::npos) return false;
    }
    return true;
}

}  // namespace

core::Result<std::string> pick_local_ip(const std::vector<InterfaceEntry>& entries) {
    for (const InterfaceEntry& entry : entries) {
        if (usable_entry(entry)) return entry.address;
    }
    return core::fail("No usable network interfaces found");
}

core::Result<std::string> get_local_ip() {
    if (auto setting = checked_setting()) return std::move(*setting);
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return core::fail("Failed to get network interfaces");
    std::vector<InterfaceEntry> entries;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_addr == nullptr) continue;
        InterfaceEntry entry{item->ifa_name, {}, item->ifa_addr->sa_family == AF_INET};
        if (entry.ipv4) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
            if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
            entry.address = text;
        }
        entries.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    return pick_local_ip(entries);
}

core::Result<std::string> lan_ipv4_address() {
    if (auto setting = checked_setting()) return std::move(*setting);
    auto interfaces = ipv4_interfaces();
    if (!interfaces) return core::fail(interfaces.error());
    const std::string primary = default_route_interface(read_proc_net_route());
    if (!primary.empty()) {
        for (const InterfaceAddress& item : *interfaces) {
            if (item.interface == primary && !item.loopback) return item.address;
        }
    }
    for (const InterfaceAddress& item : *interfaces) {
        if (!item.loopback) return item.address;
    }
    for (const InterfaceAddress& item : *interfaces) {
        if (item.loopback) return item.address;
    }
    return core::fail("no IPv4 address on any network interface");
}

}  // namespace platform
