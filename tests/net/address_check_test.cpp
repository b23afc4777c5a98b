// Tests for the peer-address check: which numeric addresses count as public, and a checked
// exchange over loopback, where the check sees every connection, redirect hops and a pooled
// connection to the same server included.
#include "net/address_check.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/fake_http_server.h"
#include "net/http_client.h"

namespace {

using testkit::FakeHttpServer;
using testkit::Reply;

TEST(AddressCheck, KnowsWhichAddressesArePublic) {
    const struct {
        const char* ip;
        bool is_public;
    } cases[] = {
        {"8.8.8.8", true},          {"93.184.216.34", true},       {"2606:4700::1111", true},
        {"127.0.0.1", false},       {"127.255.1.2", false},        {"10.1.2.3", false},
        {"172.16.0.1", false},      {"172.31.255.255", false},     {"172.32.0.1", true},
        {"192.168.1.1", false},     {"169.254.169.254", false},    {"100.64.0.1", false},
        {"100.128.0.1", true},      {"0.0.0.0", false},            {"224.0.0.1", false},
        {"255.255.255.255", false}, {"::1", false},                {"::", false},
        {"fe80::1", false},         {"fd12:3456::1", false},       {"ff02::1", false},
        {"::ffff:127.0.0.1", false}, {"::ffff:8.8.8.8", true},     {"64:ff9b::a9fe:a9fe", false},
        {"2001:db8::1", false},     {"localhost", false},          {"", false},
        {"127.1", false},           {"1.2.3.4 ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(net::is_public_address(c.ip), c.is_public) << c.ip;
}

TEST(AddressCheck, TheOutsideCheckCanBeTurnedOffForTests) {
    ::unsetenv("DOZEZAVIV_ALLOW_PRIVATE_ADDRESSES");
    const auto check = net::outside_address_check();
    ASSERT_TRUE(check);
    EXPECT_FALSE(check("127.0.0.1"));
    EXPECT_TRUE(check("8.8.8.8"));
    ::setenv("DOZEZAVIV_ALLOW_PRIVATE_ADDRESSES", "1", 1);
    EXPECT_FALSE(net::outside_address_check());
    ::unsetenv("DOZEZAVIV_ALLOW_PRIVATE_ADDRESSES");
}

// Records each address asked about and allows only the first `allowed` of them.
struct CountingCheck {
    std::mutex mutex;
    std::vector<std::string> asked;
    std::size_t allowed = 0;

    net::AddressCheck check() {
        return [this](std::string_view ip) {
            std::lock_guard lock(mutex);
            asked.emplace_back(ip);
            return asked.size() <= allowed;
        };
    }
};

TEST(AddressCheck, ARefusedPeerGetsNothing) {
    FakeHttpServer server;
    server.on("GET", "/a", Reply{.body = "{}"});
    net::Request request{.url = server.base_url() + "/a"};
    request.address_check = net::outside_address_check();
    const auto refused = net::send(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, net::FailureKind::invalid_request);
    EXPECT_EQ(refused.error().cause, "Refused address 127.0.0.1");
    EXPECT_TRUE(server.requests().empty());
}

TEST(AddressCheck, EveryConnectionIsCheckedRedirectsAndPooledConnectionsIncluded) {
    FakeHttpServer first;
    FakeHttpServer second;
    first.on("GET", "/start", Reply{.status = 302, .headers = {{"Location", second.base_url() + "/landing"}}});
    second.on("GET", "/landing", Reply{.body = "{}"});

    // An unchecked exchange leaves an open connection to `second` in the pool.
    ASSERT_TRUE(net::send(net::Request{.url = second.base_url() + "/landing"}));

    CountingCheck counting;
    counting.allowed = 1;
    net::Request request{.url = first.base_url() + "/start", .follow_redirects = true};
    request.address_check = counting.check();
    const auto refused = net::send(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().cause, "Refused address 127.0.0.1");
    EXPECT_EQ(counting.asked, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
    EXPECT_EQ(first.requests().size(), 1u);
    EXPECT_EQ(second.requests().size(), 1u);  // only the unchecked exchange's

    // Allowed throughout, the same exchange follows the redirect on fresh connections.
    CountingCheck open;
    open.allowed = 10;
    request.address_check = open.check();
    const auto followed = net::send(request);
    ASSERT_TRUE(followed) << followed.error().cause;
    EXPECT_EQ(followed->status(), 200);
    EXPECT_EQ(open.asked.size(), 2u);
}

}  // namespace
