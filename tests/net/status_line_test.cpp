// Tests for reading status lines of every protocol version libcurl speaks.
#include "net/status_line.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusLine, ReadsVersionStatusAndReason) {
    struct Case {
        std::string_view line;
        std::string version;
        int status;
        std::string reason;
    };
    // A phrase sent over HTTP/1.x is kept even if unusual, and a missing one is filled in from the
    // status: "HTTP/1.1 503" gives "Service Unavailable". 599 has no standard phrase, so its
    // reason stays empty unless the server sends one. Over HTTP/2 a phrase that was sent is
    // dropped: "404 Whatever" reads as "Not Found".
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\n", "HTTP/1.1", 404, "Not Found"},
        {"HTTP/1.1 404 Nothing To See Here", "HTTP/1.1", 404, "Nothing To See Here"},
        {"HTTP/1.1 200 ", "HTTP/1.1", 200, "OK"},
        {"HTTP/1.1 503\r\n", "HTTP/1.1", 503, "Service Unavailable"},
        {"HTTP/1.0 401", "HTTP/1.0", 401, "Unauthorized"},
        {"HTTP/1.1 599 ", "HTTP/1.1", 599, ""},
        {"HTTP/1.1 599 Custom", "HTTP/1.1", 599, "Custom"},
        // HTTP/2 and HTTP/3 carry no phrase: the table's stands in.
        {"HTTP/2 200 \r\n", "HTTP/2", 200, "OK"},
        {"HTTP/2 429", "HTTP/2", 429, "Too Many Requests"},
        {"HTTP/2 404 Whatever", "HTTP/2", 404, "Not Found"},
        {"HTTP/3 500 ", "HTTP/3", 500, "Internal Server Error"},
        {"HTTP/2 599 ", "HTTP/2", 599, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = net::parse_status_line(c.line);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->version, c.version);
        EXPECT_EQ(parsed->status, c.status);
        EXPECT_EQ(parsed->reason, c.reason);
    }
}

TEST(StatusLine, RefusesWhatIsNotAStatusLine) {
    // Near misses: no status at all, two digits, four digits, letters, an ordinary header line,
    // another protocol, and the protocol name in lower case, which shows that the prefix is
    // matched by case.
    for (const std::string_view line : {"", "HTTP/1.1", "HTTP/1.1 ", "HTTP/1.1 20", "HTTP/1.1 2000 OK",
                                        "HTTP/1.1 abc OK", "Content-Type: text/plain", "ICY 200 OK", "http/1.1 200 OK"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(net::parse_status_line(line).has_value());
    }
}

}  // namespace
