// The upload server's connection rules as pure functions: the caps, where a head ends, and the
// deadline a body's bytes earn.
#include "handlers/upload_server/connection_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using handlers::upload_server::Admission;
using handlers::upload_server::ConnectionLimits;
using namespace std::chrono_literals;

TEST(ConnectionLimits, AdmitsUpToEachCap) {
    ConnectionLimits limits;
    limits.max_connections = 10;
    limits.max_connections_per_peer = 3;
    struct Case {
        std::size_t open;
        std::size_t open_from_peer;
        Admission expected;
    };
    const std::vector<Case> cases = {
        {0, 0, Admission::admitted},
        {9, 2, Admission::admitted},
        {5, 3, Admission::too_many_from_peer},
        {10, 0, Admission::too_many_connections},
        {10, 3, Admission::too_many_connections},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(handlers::upload_server::admit_connection(c.open, c.open_from_peer, limits), c.expected)
            << c.open << " open, " << c.open_from_peer << " from the peer";
    }
}

TEST(ConnectionLimits, FindsTheBlankLineThatEndsAHead) {
    struct Case {
        std::string received;
        std::optional<std::size_t> end;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: a\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", 27},
        {"GET / HTTP/1.1\nHost: a\n\r\n", 25},
        {"GET / HTTP/1.1\r\nHost: a\n\n", std::nullopt},  // httplib ends a head only at "\r\n"
    };
    for (const Case& c : cases) EXPECT_EQ(handlers::upload_server::head_end(c.received), c.end) << c.received;
}

TEST(ConnectionLimits, EachBodyByteEarnsTimeAfterTheAllowance) {
    ConnectionLimits limits;
    limits.head_timeout = 2000ms;
    limits.min_body_rate = 1000;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    struct Case {
        std::uint64_t received;
        std::chrono::milliseconds after_start;
    };
    const std::vector<Case> cases = {{0, 2000ms}, {1, 2001ms}, {999, 2999ms}, {50'000'000, 50'002'000ms}};
    for (const Case& c : cases) {
        EXPECT_EQ(handlers::upload_server::body_deadline(start, c.received, limits), start + c.after_start)
            << c.received;
    }
}

}  // namespace
