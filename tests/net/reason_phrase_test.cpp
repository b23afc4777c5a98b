// Tests for the standard reason phrases and the "404 Not Found" form of a status.
#include "net/reason_phrase.h"

#include <gtest/gtest.h>

namespace {

TEST(ReasonPhrase, KnowsTheRegisteredCodes) {
    const std::pair<int, std::string_view> cases[] = {
        {100, "Continue"},
        {200, "OK"},
        {201, "Created"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {413, "Payload Too Large"},
        {418, "I'm a teapot"},
        {422, "Unprocessable Entity"},
        {429, "Too Many Requests"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [status, phrase] : cases) {
        SCOPED_TRACE(status);
        ASSERT_TRUE(net::standard_reason(status).has_value());
        EXPECT_EQ(*net::standard_reason(status), phrase);
    }
}

TEST(ReasonPhrase, HasNoPhraseForUnregisteredCodes) {
    for (const int status : {-1, 0, 99, 199, 209, 299, 306, 419, 420, 499, 509, 599, 600, 999, 1000}) {
        SCOPED_TRACE(status);
        EXPECT_FALSE(net::standard_reason(status).has_value());
    }
}

TEST(ReasonPhrase, StatusTextJoinsCodeAndPhrase) {
    EXPECT_EQ(net::status_text(404), "404 Not Found");
    EXPECT_EQ(net::status_text(200), "200 OK");
    EXPECT_EQ(net::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(net::status_text(599), "599 <unknown status code>");
}

}  // namespace
