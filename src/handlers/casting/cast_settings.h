// Where TV casting looks and listens: the SSDP search address and port, how long a search waits
// for the next answer, the machine's LAN address and the port of the casting file server. Every
// one is a setting (an environment variable, see core/settings.h, read afresh by each call of
// from_environment()), so a test can search on loopback, listen on a port chosen at run time and
// wait a fraction of a second.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace handlers::casting {

inline constexpr std::string_view kSsdpAddressVariable = "DOZEZAVIV_SSDP_ADDRESS";
inline constexpr std::string_view kSsdpPortVariable = "DOZEZAVIV_SSDP_PORT";
inline constexpr std::string_view kScanIdleVariable = "DOZEZAVIV_TV_SCAN_IDLE_MS";
inline constexpr std::string_view kSelectIdleVariable = "DOZEZAVIV_TV_SELECT_IDLE_MS";
inline constexpr std::string_view kLanInterfaceVariable = "DOZEZAVIV_LAN_INTERFACE";
inline constexpr std::string_view kCastPortVariable = "DOZEZAVIV_CAST_PORT";

inline constexpr std::string_view kDefaultSsdpAddress = "239.255.255.250";
inline constexpr int kDefaultSsdpPort = 1900;
// A scan waits this long after the last answer (not in all) before it ends.
inline constexpr std::chrono::milliseconds kDefaultScanIdle{1115 * 1000};
// Picking the renderer to cast to waits this long after the last answer.
inline constexpr std::chrono::milliseconds kDefaultSelectIdle{5 * 1000};
inline constexpr int kDefaultCastPort = 9000;

struct CastSettings {
    // The IPv4 address M-SEARCH goes to (multicast by default; a unicast address reaches one device).
    std::string ssdp_address{kDefaultSsdpAddress};
    int ssdp_port = kDefaultSsdpPort;  // 1 to 65535
    // Positive whole numbers of milliseconds, at most a day.
    std::chrono::milliseconds scan_idle = kDefaultScanIdle;
    std::chrono::milliseconds select_idle = kDefaultSelectIdle;
    // The address the file server listens on and renderers are told: the setting
    // DOZEZAVIV_LAN_ADDRESS as given, read by platform::lan_address_setting (the server checks that
    // it parses); else none (the address is then looked up, see lan_address.h).
    std::optional<std::string> lan_address;
    // The network interface whose IPv4 address is the LAN address, when set ("eth0", "wlan0"); else
    // none (the first interface that is up, not loopback and has an IPv4 address).
    std::optional<std::string> lan_interface;
    // 0 to 65535; 0 lets the system choose a free port when the server starts.
    int cast_port = kDefaultCastPort;

    static CastSettings from_environment();
};

}  // namespace handlers::casting
