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

}  // namespace
