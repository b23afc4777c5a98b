// The machine's address on the local network, as phones and televisions are to reach it: the
// IPv4 address of the primary network interface, in dotted form. On Linux the primary interface is
// the one that carries the default route (from /proc/net/route); without a default route it is the
// first interface that is up, not loopback and has an IPv4 address. The setting
// DOZEZAVIV_LAN_ADDRESS replaces the lookup (an installation with several networks, or a test that
// serves on 127.0.0.2).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform {

inline constexpr std::string_view kLanAddressVariable = "DOZEZAVIV_LAN_ADDRESS";

// The setting DOZEZAVIV_LAN_ADDRESS as given (not checked here), or none when it is not set. The
// one reader of the setting: lan_ipv4_address and the casting settings both take it from here.
std::optional<std::string> lan_address_setting();

// The address in dotted form. Fails with the cause when the interfaces cannot be listed, when
// the setting is not a dotted IPv4 address, or with "no IPv4 address on any network interface".
// Answers "127.0.0.1" when loopback is the only interface with an address; callers that need a
// LAN address refuse it.
core::Result<std::string> lan_ipv4_address();

// One entry of the system's interface list: the interface's name and its address in text form
// (dotted for IPv4), with the family, in the order the system reports them.
struct InterfaceEntry {
    std::string name;
    std::string address;
    bool ipv4 = true;
};

// The address every LAN link shown to the user carries, and on which the phone-facing servers
// listen: the first IPv4 entry, in the system's order, that is not 127.x, not in 172.16.0.0/12
// (container bridges) and whose interface name, lower-cased, holds none of "virtual", "vbox" and
// "vmware". Fails with "No usable network interfaces found". Pure, so it is tested with lists.
core::Result<std::string> pick_local_ip(const std::vector<InterfaceEntry>& entries);

// pick_local_ip over the system's list (getifaddrs), or the setting DOZEZAVIV_LAN_ADDRESS when it
// is set (checked as lan_ipv4_address checks it). Fails with "Failed to get network interfaces"
// when the list cannot be read.
core::Result<std::string> get_local_ip();

// The name of the interface that carries the IPv4 default route, or empty when there is none.
// Parses the text of /proc/net/route (given, so it can be tested with a fixture).
std::string default_route_interface(std::string_view proc_net_route);

}  // namespace platform
