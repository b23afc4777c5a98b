// The LAN address: the default-route interface read from /proc/net/route text, and the setting
// that replaces the lookup.
#include "platform/lan_address.h"

#include <gtest/gtest.h>

#include "kit/scoped_env.h"

namespace {

constexpr const char* kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(LanAddress, FindsTheDefaultRouteInterface) {
    struct Case {
        std::string name;
        std::string table;
        std::string interface;
    };
    const std::vector<Case> cases = {
        {"default first", std::string(kHeader) + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                                 "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n",
         "wlan0"},
        {"default later", std::string(kHeader) + "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
                                                 "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         "eth0"},
        {"no default", std::string(kHeader) + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", ""},
        {"header only", kHeader, ""},
        {"empty", "", ""},
        {"short lines", std::string(kHeader) + "eth0 00000000\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::default_route_interface(c.table), c.interface) << c.name;
}

TEST(LanAddress, TheSettingReplacesTheLookup) {
    {
        testkit::ScopedEnv lan(std::string(platform::kLanAddressVariable), "10.1.2.3");
        EXPECT_EQ(platform::lan_ipv4_address().value_or(""), "10.1.2.3");
    }
    for (const std::string bad : {"10.1.2", "host.local", "::1", "10.1.2.3:80", "999.1.1.1"}) {
        testkit::ScopedEnv lan(std::string(platform::kLanAddressVariable), bad);
        auto address = platform::lan_ipv4_address();
        ASSERT_FALSE(address.has_value()) << bad;
        EXPECT_EQ(address.error(), "DOZEZAVIV_LAN_ADDRESS is not an IPv4 address");
    }
    testkit::ScopedEnv unset(std::string(platform::kLanAddressVariable), std::nullopt);
    auto found = platform::lan_ipv4_address();
    ASSERT_TRUE(found.has_value()) << found.error();  // at least loopback has an address
    EXPECT_NE(found->find('.'), std::string::npos);
}

TEST(LanAddress, PicksTheFirstUsableAddressInTheSystemsOrder) {
    using platform::InterfaceEntry;
    struct Case {
        std::string name;
        std::vector<InterfaceEntry> entries;
        std::string answer;  // empty: none qualifies
    };
    const std::vector<Case> cases = {
        {"loopback and a container bridge", {{"lo", "127.0.0.1"}, {"docker0", "172.17.0.1"}}, ""},
        {"nothing listed", {}, ""},
        {"names of virtual adapters",
         {{"VirtualBox Host-Only Network", "192.168.56.1"}, {"vmnet8 VMware", "192.168.8.1"}, {"vboxnet0", "10.9.9.9"},
          {"en0", "192.168.1.20"}},
         "192.168.1.20"},
        {"order decides, 10 first", {{"en0", "10.0.0.5"}, {"en1", "192.168.1.9"}}, "10.0.0.5"},
        {"order decides, 192 first", {{"en1", "192.168.1.9"}, {"en0", "10.0.0.5"}}, "192.168.1.9"},
        {"just outside 172.16/12", {{"en0", "172.32.0.1"}}, "172.32.0.1"},
        {"inside 172.16/12", {{"en0", "172.31.255.1"}, {"en1", "172.16.0.1"}}, ""},
        {"IPv6 skipped whatever it is", {{"en0", "fe80::1", false}, {"en0", "192.168.1.20"}}, "192.168.1.20"},
        {"any 127 address", {{"lo:1", "127.8.8.8"}}, ""},
    };
    for (const Case& c : cases) {
        auto picked = platform::pick_local_ip(c.entries);
        if (c.answer.empty()) {
            ASSERT_FALSE(picked.has_value()) << c.name;
            EXPECT_EQ(picked.error(), "No usable network interfaces found") << c.name;
        } else {
            EXPECT_EQ(picked.value_or(""), c.answer) << c.name;
        }
    }
}

TEST(LanAddress, TheSettingReplacesTheInterfaceWalk) {
    {
        testkit::ScopedEnv lan(std::string(platform::kLanAddressVariable), "127.0.0.2");
        EXPECT_EQ(platform::get_local_ip().value_or(""), "127.0.0.2");
    }
    testkit::ScopedEnv lan(std::string(platform::kLanAddressVariable), "../etc");
    auto address = platform::get_local_ip();
    ASSERT_FALSE(address.has_value());
    EXPECT_EQ(address.error(), "DOZEZAVIV_LAN_ADDRESS is not an IPv4 address");
}

}  // namespace
